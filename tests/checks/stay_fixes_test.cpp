/*
 * Tests the repair of hospital table files whose stays and visits clash in time. Each test writes
 * tables to a scratch folder, loads them as a set, passes findings to apply_stay_timing_fixes and
 * compares the files afterwards. Merging a visit moves its charges, procedures and other rows to
 * the stay and removes what the stay does not need. The outcomes match the findings one for one
 * and count changed and removed rows per table. Two tests make a read or a write fail and require
 * the files to stay as they were.
 */
#include "checks/stay_fixes.h"

#include <map>

#include <gtest/gtest.h>

#include "checks/checks_testutil.h"
#include "ingest/table_reader.h"
#include "ingest/table_writer.h"

namespace kavrin::checks {
namespace {

using testing::load_set;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;
using Files = std::map<std::string, std::string>;
using Counts = std::vector<std::pair<std::string, std::uint64_t>>;

// A stay A1 of patient H1 (5 to 8 January) and an out-patient visit S1 on
// 6 January with charges, procedures and rows in every visit table; visit S9
// lies outside the stay and must never be touched.
Files merge_fixture() {
  // The odd cells are deliberate: spaces around the time, k352 as another spelling of the stay's
  // K35.2, a procedure row without a code, abc as a total, an empty PAID, and a CHA row of S1 that
  // already belongs to stay A7.
  return {
      {"IPD.txt", "HN|AN|DATEADM|TIMEADM|DATEDSC|TIMEDSC|UUC\nH1|A1|20240105|1000|20240108|1200|\n"},
      {"OPD.txt", "HN|CLINIC|DATEOPD|TIMEOPD|SEQ|UUC\nH1|01|20240106| 0830 |S1|\nH1|01|20240101|0900|S9|\n"},
      {"ODX.txt", "HN|DIAG|SEQ\nH1|J189|S1\nH1|I10|S9\n"},
      {"OOP.txt", "HN|DATEOPD|OPER|DROPID|SEQ\nH1|20240106| k352 |D7|S1\nH1|20240106|99.04|D8|S1\n"
                  "H1|20240106||D6|S1\nH1|20240101|1234|D9|S9\n"},
      {"IOP.txt", "AN|OPER|OPTYPE|DROPID|DATEIN|TIMEIN|DATEOUT|TIMEOUT\nA1|K35.2|1|D1|20240105|1100|20240105|1200\n"},
      {"CHT.txt", "HN|AN|DATE|TOTAL|PAID|SEQ\nH1|A1|20240108|1000|100|\nH1||20240106|250.5|10|S1\n"
                  "H1||20240106|abc|5|S1\nH1||20240106|49.5||S1\nH1||20240101|49.5|0|S9\n"},
      {"CHA.txt", "HN|AN|DATE|CHRGITEM|AMOUNT|SEQ\nH1||20240106|11|300|S1\nH1|A7|20240106|12|50|S1\n"
                  "H1||20240101|11|20|S9\n"},
      {"ADP.txt", "HN|AN|TYPE|CODE|QTY|RATE|SEQ\nH1||3|X|1|10|S1\n"},
      {"DRU.txt", "HN|AN|DID|AMOUNT|SEQ\nH1| |D1|2|S1\n"},
      {"AER.txt", "HN|AN|AUTHAE|SEQ\nH1||X|S1\n"},
      {"ORF.txt", "HN|REFER|SEQ\nH1|R|S1\n"},
      {"INS.txt", "HN|INSCL|AN|SEQ\nH1|UCS||S1\nH1|UCS|A1|\n"},
  };
}

// Writes the files with their exact text, so a test controls line ends and short rows itself.
void write_all(const ScratchDir& dir, const Files& files) {
  for (const auto& [name, text] : files) write_file(dir / name, text);
}

// Reads back the files named by the keys of names; their texts in that map are not used.
Files read_all(const ScratchDir& dir, const Files& names) {
  Files out;
  for (const auto& entry : names) out[entry.first] = read_file(dir / entry.first);
  return out;
}

TEST(ApplyStayTimingFixes, MergesAVisitIntoItsStay) {
  ScratchDir dir;
  Files before = merge_fixture();
  write_all(dir, before);
  ingest::FileSet set = load_set(dir.path());
  // The findings come from the real check, not from a hand-made one, so this test also covers how
  // the two steps fit together.
  std::vector<EncounterFinding> findings = check_encounters(set);
  ASSERT_EQ(findings.size(), 1u);
  ASSERT_EQ(fix_key(findings[0]), "MergeOutpatient|A1|S1");

  auto outcomes = apply_stay_timing_fixes(set, findings);
  ASSERT_TRUE(outcomes.ok()) << outcomes.error().to_string();
  ASSERT_EQ(outcomes->size(), 1u);
  const StayFixOutcome& o = outcomes->front();
  EXPECT_EQ(o.finding, findings[0]);
  // The new total is 1000 + 250.5 + 49.5 = 1300; the unreadable abc counts as nothing.
  EXPECT_EQ(o.total_change, (std::pair<double, double>{1000, 1300}));
  EXPECT_EQ(o.changed, (Counts{{"CHA", 1}, {"ADP", 1}, {"DRU", 1}, {"AER", 1}, {"IOP", 1}}));
  // The three visit charge rows are folded into the stay's row, and the OOP rows go whether or not
  // their procedure moved.
  EXPECT_EQ(o.removed, (Counts{{"CHT", 3}, {"OPD", 1}, {"ODX", 1}, {"OOP", 3}, {"ORF", 1}, {"INS", 1}}));
  // K35.2 is already on the stay and the row without a code carries nothing, so one procedure
  // moves.
  EXPECT_EQ(o.moved_procedures, std::vector<std::string>{"99.04"});
  EXPECT_TRUE(o.applied);
  EXPECT_FALSE(o.procedures.has_value());
  EXPECT_FALSE(o.claim_evidence.has_value());

  Files after = read_all(dir, before);
  // PAID is summed on its own: 100 + 10 + 5 = 115. The row with the unreadable total still adds
  // its 5, and the empty cell adds nothing.
  EXPECT_EQ(after["CHT.txt"], "HN|AN|DATE|TOTAL|PAID|SEQ\nH1|A1|20240108|1300.00|115.00|\nH1||20240101|49.5|0|S9\n");
  // The moved procedure takes its date from the OOP row and its time from the visit in OPD,
  // trimmed to 0830, for both start and end.
  EXPECT_EQ(after["IOP.txt"],
            "AN|OPER|OPTYPE|DROPID|DATEIN|TIMEIN|DATEOUT|TIMEOUT\nA1|K35.2|1|D1|20240105|1100|20240105|1200\n"
            "A1|99.04|2|D8|20240106|0830|20240106|0830\n");
  // The second S1 row keeps A7: a row that already names another stay is not taken over.
  EXPECT_EQ(after["CHA.txt"], "HN|AN|DATE|CHRGITEM|AMOUNT|SEQ\nH1|A1|20240106|11|300|S1\nH1|A7|20240106|12|50|S1\n"
                              "H1||20240101|11|20|S9\n");
  EXPECT_EQ(after["DRU.txt"], "HN|AN|DID|AMOUNT|SEQ\nH1|A1|D1|2|S1\n");
  EXPECT_EQ(after["AER.txt"], "HN|AN|AUTHAE|SEQ\nH1|A1|X|S1\n");
  EXPECT_EQ(after["OPD.txt"], "HN|CLINIC|DATEOPD|TIMEOPD|SEQ|UUC\nH1|01|20240101|0900|S9|\n");
  EXPECT_EQ(after["ODX.txt"], "HN|DIAG|SEQ\nH1|I10|S9\n");
  EXPECT_EQ(after["OOP.txt"], "HN|DATEOPD|OPER|DROPID|SEQ\nH1|20240101|1234|D9|S9\n");
  // A table that loses its last row keeps its header line.
  EXPECT_EQ(after["ORF.txt"], "HN|REFER|SEQ\n");
  EXPECT_EQ(after["INS.txt"], "HN|INSCL|AN|SEQ\nH1|UCS|A1|\n");
  EXPECT_EQ(after["IPD.txt"], before["IPD.txt"]);
  // Checking the repaired files again finds nothing, so the fix removes the cause of the finding.
  EXPECT_TRUE(check_encounters(load_set(dir.path())).empty());
}

// Here the stay has no CHT row to add to, so the visit's row is given A1 and no total change is
// reported. AER is the opposite case: the stay already has a row, so the visit's row is removed.
// IOP has no dates or DROPID, and the new rows fill the columns that exist.
TEST(ApplyStayTimingFixes, StayWithoutChargeRowsOrProceduresTakesTheVisitRows) {
  ScratchDir dir;
  Files files = merge_fixture();
  files["CHT.txt"] = "HN|AN|TOTAL|SEQ\nH1||250|S1\nH1|A9|7|\n";
  files["IOP.txt"] = "AN|OPER|OPTYPE\nA9|1234|1\n";
  files["AER.txt"] = "HN|AN|AUTHAE|SEQ\nH1||X|S1\nH1|A1|Y|\n";
  files["CHA.txt"] = "HN|DATE|CHRGITEM|AMOUNT|SEQ\nH1|20240106|11|300|S1\n";  // no AN column: left alone
  write_all(dir, files);
  ingest::FileSet set = load_set(dir.path());
  auto outcomes = apply_stay_timing_fixes(set, check_encounters(set));
  ASSERT_TRUE(outcomes.ok());
  const StayFixOutcome& o = outcomes->front();
  EXPECT_EQ(o.total_change, std::nullopt);
  // CHA appears in neither count, since without an AN column its rows cannot be assigned to a
  // stay.
  EXPECT_EQ(o.changed, (Counts{{"ADP", 1}, {"DRU", 1}, {"CHT", 1}, {"IOP", 2}}));
  EXPECT_EQ(o.removed, (Counts{{"AER", 1}, {"OPD", 1}, {"ODX", 1}, {"OOP", 3}, {"ORF", 1}, {"INS", 1}}));
  // With no procedure on the stay yet, both codes move. They keep their spelling apart from outer
  // spaces, and the first gets type 1 and the next type 2.
  EXPECT_EQ(o.moved_procedures, (std::vector<std::string>{"k352", "99.04"}));
  EXPECT_EQ(read_file(dir / "CHT.txt"), "HN|AN|TOTAL|SEQ\nH1|A1|250|S1\nH1|A9|7|\n");
  EXPECT_EQ(read_file(dir / "IOP.txt"), "AN|OPER|OPTYPE\nA9|1234|1\nA1|k352|1\nA1|99.04|2\n");
  EXPECT_EQ(read_file(dir / "AER.txt"), "HN|AN|AUTHAE|SEQ\nH1|A1|Y|\n");
  EXPECT_EQ(read_file(dir / "CHA.txt"), files["CHA.txt"]);
}

// Builds a finding by hand and marks it fixable, so that whether anything changes is left to the
// fix itself.
EncounterFinding finding_of(EncounterKind kind, std::string an, std::string related = "") {
  EncounterFinding f;
  f.kind = kind;
  f.an = std::move(an);
  f.related = std::move(related);
  f.fixable = true;
  return f;
}

// Cells are compared after trimming, so the three A1 rows are equal and two go. The A2 rows differ
// in date and one A3 row has an extra cell, so those rows stay.
TEST(ApplyStayTimingFixes, RepeatedIpdRowsAreDeletedOnlyWhenIdentical) {
  ScratchDir dir;
  write_file(dir / "IPD.txt",
             "HN|AN|DATEADM\nH1|A1|20240101\n H1 |A1| 20240101\nH1|A1|20240101\nH2|A2|20240101\nH2|A2|20240102\n"
             "H3|A3|20240101\nH3|A3|20240101|extra\n");
  ingest::FileSet set = load_set(dir.path());
  std::vector<EncounterFinding> findings = {finding_of(EncounterKind::RepeatedAn, "A1"),
                                            finding_of(EncounterKind::RepeatedAn, "A2"),
                                            finding_of(EncounterKind::RepeatedAn, "A3"),
                                            finding_of(EncounterKind::OverlapStay, "A2", "A1"),
                                            finding_of(EncounterKind::RepeatedAn, "A1")};
  auto outcomes = apply_stay_timing_fixes(set, findings);
  ASSERT_TRUE(outcomes.ok());
  ASSERT_EQ(outcomes->size(), 5u);
  EXPECT_EQ((*outcomes)[0].removed, (Counts{{"IPD", 2}}));
  EXPECT_TRUE((*outcomes)[0].applied);
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_FALSE((*outcomes)[i].applied) << i;  // differs, differs in length, no fix, already done
    EXPECT_TRUE((*outcomes)[i].removed.empty());
    EXPECT_TRUE((*outcomes)[i].changed.empty());
    EXPECT_EQ((*outcomes)[i].finding, findings[i]);
  }
  // The first of the equal rows is the one that remains.
  EXPECT_EQ(read_file(dir / "IPD.txt"),
            "HN|AN|DATEADM\nH1|A1|20240101\nH2|A2|20240101\nH2|A2|20240102\nH3|A3|20240101\nH3|A3|20240101|extra\n");
}

// The Windows line ends would show a rewrite that normalised them, so equal bytes mean the content
// was left alone.
TEST(ApplyStayTimingFixes, NoFindingsTouchNoFile) {
  ScratchDir dir;
  write_file(dir / "IPD.txt", "HN|AN\r\nH1|A1\r\n");
  auto outcomes = apply_stay_timing_fixes(load_set(dir.path()), {});
  ASSERT_TRUE(outcomes.ok());
  EXPECT_TRUE(outcomes->empty());
  EXPECT_EQ(read_file(dir / "IPD.txt"), "HN|AN\r\nH1|A1\r\n");
}

// CHT is stored as dBase here and the other tables as text, and ODX uses Windows line ends. Each
// must come back in the format it had.
TEST(ApplyStayTimingFixes, EveryReadTableIsRewrittenInItsOwnFormat) {
  ScratchDir dir;
  Files files = merge_fixture();
  files["ODX.txt"] = "HN|DIAG|SEQ\r\nH1|I10|S9\r\n";  // no visit row: rewritten as its own bytes
  files.erase("CHT.txt");
  write_all(dir, files);
  ingest::TableFile cht{{"HN", "AN", "TOTAL", "SEQ"}, {{"H1", "A1", "1000", ""}, {"H1", "", "250.5", "S1"}}, 0, 0, {}};
  ASSERT_TRUE(ingest::write_table_file(dir / "CHT.dbf", cht).ok());
  ingest::FileSet set = load_set(dir.path());
  auto outcomes = apply_stay_timing_fixes(set, check_encounters(set));
  ASSERT_TRUE(outcomes.ok());
  EXPECT_EQ(read_file(dir / "ODX.txt"), "HN|DIAG|SEQ\r\nH1|I10|S9\r\n");
  std::string dbf = read_file(dir / "CHT.dbf");
  ASSERT_FALSE(dbf.empty());
  EXPECT_EQ(static_cast<unsigned char>(dbf[0]), 0x03);
  // Reading the file back shows the merge inside the dBase table: the visit's row is gone and the
  // stay's total is 1000 + 250.5 = 1250.50.
  auto back = ingest::read_table_file(dir / "CHT.dbf", ingest::IngestLimits{}, 1 << 20);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->rows.size(), 1u);
  EXPECT_EQ(back->rows[0][1], "A1");
  EXPECT_EQ(back->rows[0][2], "1250.50");
}

// The finding does not depend on CHA, so the broken table first shows up when the fix reads it.
// That failure must come before the first write, or some tables would be merged and others not.
TEST(ApplyStayTimingFixes, UnreadableTableChangesNoFile) {
  ScratchDir dir;
  Files files = merge_fixture();
  files.erase("CHA.txt");
  write_all(dir, files);
  write_file(dir / "CHA.dbf", "this is not a dBase file");
  Files before = read_all(dir, files);
  ingest::FileSet set = load_set(dir.path());
  std::vector<EncounterFinding> findings = check_encounters(set);
  ASSERT_EQ(findings.size(), 1u);
  auto outcomes = apply_stay_timing_fixes(set, findings);
  ASSERT_FALSE(outcomes.ok());
  EXPECT_EQ(outcomes.error().context, "reading CHA for the stay-timing fixes");
  EXPECT_FALSE(outcomes.error().cause.empty());
  // The broken file is not in files, because its text version was erased from the map, so it is
  // compared separately.
  EXPECT_EQ(read_all(dir, files), before);
  EXPECT_EQ(read_file(dir / "CHA.dbf"), "this is not a dBase file");
}

// The short text 1e300 fits in the table, but the merged total is written out with two decimals
// and runs to more than 300 digits, too long for a dBase field. The failure comes while writing,
// after the tables were read and merged in memory.
TEST(ApplyStayTimingFixes, AmountTooLongForDbaseChangesNoFile) {
  ScratchDir dir;
  Files files = merge_fixture();
  files.erase("CHT.txt");
  write_all(dir, files);
  ingest::TableFile cht{{"HN", "AN", "TOTAL", "SEQ"}, {{"H1", "A1", "1e300", ""}, {"H1", "", "1", "S1"}}, 0, 0, {}};
  ASSERT_TRUE(ingest::write_table_file(dir / "CHT.dbf", cht).ok());
  Files before = read_all(dir, files);
  // CHT.dbf is not a key of files, so read_all does not cover it and its bytes are kept here.
  std::string cht_before = read_file(dir / "CHT.dbf");
  ingest::FileSet set = load_set(dir.path());
  auto outcomes = apply_stay_timing_fixes(set, check_encounters(set));
  ASSERT_FALSE(outcomes.ok());
  EXPECT_EQ(outcomes.error().context, "writing the stay-timing fixes");
  EXPECT_EQ(read_all(dir, files), before);  // ADP, AER and CHA sort before CHT: still untouched
  EXPECT_EQ(read_file(dir / "CHT.dbf"), cht_before);
}

// A row read from text may have fewer cells than its header. Writing at index 3 of a one-cell row
// fills the gap with empty cells, and writing inside the row changes that cell alone.
TEST(SetCell, ExtendsShortRows) {
  std::vector<std::string> row = {"a"};
  set_cell(row, 3, "d");
  EXPECT_EQ(row, (std::vector<std::string>{"a", "", "", "d"}));
  set_cell(row, 0, "z");
  EXPECT_EQ(row, (std::vector<std::string>{"z", "", "", "d"}));
}

}  // namespace
}  // namespace kavrin::checks
