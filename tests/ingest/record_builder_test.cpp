#include "ingest/record_builder.h"

#include <gtest/gtest.h>

#include "grouper/admission_dates.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "ingest/dataset_summary.h"
#include "ingest/ingest_testutil.h"
#include "ingest/table_reader.h"
#include "synth_claims.h"

namespace kavrin::ingest {
namespace {

using records::Record;

// Puts a pipe-delimited table (as the text reader reads it) into `set`.
void put_table(FileSet& set, const std::string& kind, const std::string& text) {
  auto table = parse_text_table(text, set.limits);
  ASSERT_TRUE(table.ok()) << table.error();
  set.sources[kind] = kind + ".txt";
  set.tables.insert_or_assign(kind, std::move(table).value());
}

grouper::CodeTable code_table(std::initializer_list<const char*> procedures = {}) {
  grouper::CodeTable t;
  for (const char* p : procedures) t.proc_desc.emplace(p, "desc");
  return t;
}

Record only(const RecordSet& rs) {
  EXPECT_EQ(rs.records.size(), 1u);
  return rs.records.at(0);
}

TEST(BuildRecords, DatesAgesAndStay) {
  struct Case {
    std::string adm, dsc, dob;
    std::int32_t los;
    std::optional<std::int32_t> age;
    std::optional<std::int64_t> age_days;
  };
  const std::vector<Case> cases = {
      {"20240105", "20240107", "20000105", 3, 24, 8766},
      {"2024-01-05", "2024-01-07", "19000101", 3, 124, 45'294},
      {"20240105", "20240105", "18990901", 1, 124, std::nullopt},  // 45,416 days
      {"20240105", "20240104", "18990105", 1, std::nullopt, std::nullopt},
      {"20240105", "", "20240106", 1, std::nullopt, std::nullopt},  // born after admission
      {"20240228", "20240301", "20240228", 3, 0, 0},
      {"", "20240301", "20000101", 1, std::nullopt, std::nullopt},
      {"25670105", "25670106", "25000105", 2, 67, 24'471},  // Buddhist-era years stay as written
  };
  for (const auto& c : cases) {
    FileSet set;
    put_table(set, "IPD", "AN|HN|DATEADM|DATEDSC\nA1|H1| " + c.adm + " |" + c.dsc + "\n");
    put_table(set, "PAT", "HN|DOB\nH1|" + c.dob + "\n");
    const Record r = only(build_records(set, code_table()));
    EXPECT_EQ(r.los, c.los) << c.adm;
    EXPECT_EQ(r.age, c.age) << c.adm << " " << c.dob;
    EXPECT_EQ(r.age_days, c.age_days) << c.adm << " " << c.dob;
    // The date texts are kept trimmed, as written.
    EXPECT_EQ(r.admit, c.adm.empty() ? std::nullopt : std::optional<std::string>(c.adm));
  }
}

// Every admission built from these dates, grouped on a fixed day of the
// run: dates that cannot be real (unreadable, Buddhist-era, after the day
// of the run and the day after it, before 1900) keep it from a grouping,
// with the date named; a birth date that gives no age stays the grouper's
// age error; a missing or earlier discharge keeps its one-day stay and
// groups as it did.
TEST(BuildRecords, AnAdmissionWhoseDatesCannotBeRealIsNeverGroupedAsValid) {
  static const auto tables = grouper::load_grouper_pack();
  ASSERT_TRUE(tables.ok()) << tables.error().message;
  const grouper::FixedRunDay day({2024, 3, 10});
  struct Case {
    std::string adm, dsc, dob;
    std::int32_t los;
    std::string error;  // empty: a valid grouping
  };
  const std::vector<Case> cases = {
      {"20240224", "20240301", "19800101", 7, ""},
      {"2024-02-24", "2024-03-01", "1980-01-01", 7, ""},
      {"20240224", "25670301", "19800101", 198'333, "DATEDSC 25670301 looks like a Buddhist-era year"},
      {"25670224", "20240301", "19800101", 1, "DATEADM 25670224 looks like a Buddhist-era year"},
      {"25670224", "25670301", "25230101", 6, "DATEADM 25670224 looks like a Buddhist-era year"},
      {"20240224", "29990101", "19800101", 356'059, "DATEDSC 29990101 looks like a Buddhist-era year"},
      {"20240224", "20240230", "19800101", 1, "DATEDSC 20240230 cannot be read"},
      {"20240230", "20240301", "19800101", 1, "DATEADM 20240230 cannot be read"},
      {"20240224", "2024031", "19800101", 1, "DATEDSC 2024031 cannot be read"},
      {"20240224", "20240311", "19800101", 17, ""},
      {"20240224", "20240312", "19800101", 18, "DATEDSC 20240312 lies after the day of the run (20240310)"},
      {"20240312", "20240313", "19800101", 2, "DATEADM 20240312 lies after the day of the run (20240310)"},
      {"21000101", "21000102", "20800101", 2, "DATEADM 21000101 lies after the day of the run (20240310)"},
      {"18991231", "20240301", "18990101", 45'352, "DATEADM 18991231 lies before 1900"},
      {"20240224", "17000101", "19800101", 1, "DATEDSC 17000101 lies before 1900"},
      // The birth dates: no age is the grouper's own error, as before.
      {"20240224", "20240301", "17000101", 7, "Err 6: age error"},
      {"20240224", "20240301", "18990101", 7, "Err 6: age error"},
      {"20240224", "20240301", "19000101", 7, ""},
      {"20240224", "20240301", "25230101", 7, "Err 6: age error"},
      {"20240224", "20240301", "20240225", 7, "Err 6: age error"},
      {"20240224", "20240301", "", 7, "Err 6: age error"},
      // The stay rules: a one-day stay, grouped as it was.
      {"20240224", "", "19800101", 1, ""},
      {"20240301", "20240224", "19800101", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adm + " " + c.dsc + " " + c.dob);
    FileSet set;
    put_table(set, "IPD", "AN|HN|DATEADM|DATEDSC|DISCHS|DISCHT\nA1|H1|" + c.adm + "|" + c.dsc + "|1|1\n");
    put_table(set, "PAT", "HN|DOB|SEX\nH1|" + c.dob + "|1\n");
    put_table(set, "IDX", "AN|DIAG|DXTYPE\nA1|J189|1\n");
    const Record r = only(build_records(set, code_table()));
    EXPECT_EQ(r.los, c.los);
    EXPECT_EQ(r.discharge, c.dsc.empty() ? std::nullopt : std::optional<std::string>(c.dsc));
    const grouper::GroupOutcome g = *grouper::group_record(*tables, r);
    EXPECT_EQ(g.valid, c.error.empty());
    EXPECT_EQ(g.errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
  }
}

TEST(BuildRecords, PatientFieldsAndSexCodes) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> sexes = {
      {" 1 ", "M"}, {"m", "M"}, {"M", "M"}, {"2", "F"}, {"f", "F"}, {"0", std::nullopt},
      {"9", std::nullopt}, {"MALE", std::nullopt}, {"", std::nullopt}};
  for (const auto& [cell, sex] : sexes) {
    FileSet set;
    put_table(set, "IPD", "AN|HN\nA1| H1 \n");
    put_table(set, "PAT", "HN|SEX|HCODE|CHANGWAT|AMPHUR\nH1|" + cell + "| 10670 |10|01\nH1|2|x|x|x\n");
    const Record r = only(build_records(set, code_table()));
    EXPECT_EQ(r.sex, sex) << cell;
    EXPECT_EQ(r.hn, "H1");
    EXPECT_EQ(r.hcode, "10670");  // the first PAT row of the HN
    EXPECT_EQ(r.changwat, "10");
  }
  // No PAT row: patient fields none; an empty HN is still present as "".
  FileSet set;
  put_table(set, "IPD", "AN|HN|DATEADM\nA1|H9|20240105\nA2||20240105\n");
  put_table(set, "PAT", "HN|SEX|DOB|HCODE\nH1|1|20000101|1\n|1|20000101|1\n");
  auto rs = build_records(set, code_table());
  ASSERT_EQ(rs.records.size(), 2u);
  for (const Record& r : rs.records) {
    EXPECT_FALSE(r.age || r.age_days || r.sex || r.hcode || r.changwat || r.amphur) << r.an;
  }
  EXPECT_EQ(rs.records[1].hn, "");
}

TEST(BuildRecords, LeaveDaysAndAmounts) {
  FileSet set;
  put_table(set, "IPD", "AN|HN|ADM_W\nA1|H1|\nA2|H1|3,200\nA3|H1| 1e3 \nA4|H1|2.5\n");
  put_table(set, "LVD", "AN|QTYDAY\nA1|2\nA1| 3 \nA2|0\nA3|1.5\nA4|-1\nA4|4\n");
  put_table(set, "CHA", "AN|CHRGITEM|AMOUNT|DATE\nA1|11|1e3|\nA1|12|1,000|20240105\nA1||50|\nA1|13|abc|\n");
  put_table(set, "ADP", "AN|TYPE|CODE|QTY|RATE|DATEOPD\nA1| 3 |X1|2|1,5|\nA1|||||\n");
  auto rs = build_records(set, code_table());
  ASSERT_EQ(rs.records.size(), 4u);
  const Record& a1 = rs.records[0];
  EXPECT_EQ(a1.adm_w, 0.0);  // empty: present, 0
  EXPECT_EQ(a1.leaveday, 5);
  EXPECT_EQ(rs.records[1].adm_w, 0.0);  // thousands separator
  EXPECT_EQ(rs.records[1].leaveday, std::nullopt);  // a single 0
  EXPECT_EQ(rs.records[2].adm_w, 1000.0);
  EXPECT_EQ(rs.records[2].leaveday, std::nullopt);  // 1.5 ignored
  EXPECT_EQ(rs.records[3].leaveday, 4);
  ASSERT_EQ(a1.charges.size(), 3u);
  EXPECT_EQ(a1.charges[0], (records::Charge{"11", 1000.0, std::nullopt}));
  EXPECT_EQ(a1.charges[1], (records::Charge{"12", 0.0, "20240105"}));
  EXPECT_EQ(a1.charges[2], (records::Charge{"13", 0.0, std::nullopt}));
  ASSERT_EQ(a1.services.size(), 2u);
  EXPECT_EQ(a1.services[0], (records::Service{"3", "X1", 2.0, 0.0, std::nullopt}));
  EXPECT_EQ(a1.services[1], (records::Service{"", "", 0.0, 0.0, std::nullopt}));
}

TEST(BuildRecords, DiagnosisTypes) {
  FileSet set;
  put_table(set, "IPD", "AN|HN\nA1|H1\n");
  put_table(set, "IDX", "AN|DIAG|DXTYPE|DRDX\nA1| j18.9 |1| D1 \nA1|E119|2|\nA1|I10||\nA1|K359|x|\n"
                  "A1|N390| 1|\nA1|A09|99999999999|\nA1||1|\n");
  const Record r = only(build_records(set, code_table()));
  const std::vector<records::Diagnosis> expected = {
      {"j18.9", 1, "D1"}, {"E119", 2, std::nullopt}, {"I10", 9, std::nullopt},
      {"K359", 9, std::nullopt}, {"N390", 9, std::nullopt}, {"A09", 9, std::nullopt}};
  EXPECT_EQ(r.diagnoses, expected);
}

TEST(BuildRecords, ProceduresDrugsAndClaimEvidence) {
  FileSet set;
  put_table(set, "IPD", "AN|HN\nA1|H1\nA2|H1\n");
  put_table(set, "IOP", "AN|OPER|DATEIN|TIMEIN|DATEOUT|TIMEOUT|DROP\nA1| 99.04 |20240105|0800|20240105|0900| D7 \n"
                  "A1|12.34|||||\nA1|||||| \nA1|12.34|||||\nA1|00.01|||||\nA2|9904|||||\n");
  put_table(set, "DRU", "AN|DID|DIDNAME|DIDSTD|AMOUNT|DATE_SERV|UNIT|UNIT_PACK|SIGCODE|SIGTEXT|USE_STATUS\n"
                  "A1|D1|Para|S1|2|20240105|tab|10|S|sig|1\nA1|||S2|1e1||||||\n");
  auto rs = build_records(set, code_table({"9904"}));
  ASSERT_EQ(rs.records.size(), 2u);
  const Record& a1 = rs.records[0];
  EXPECT_EQ(a1.procedures, (std::vector<records::Procedure>{{"99.04", "20240105"}}));
  ASSERT_TRUE(a1.claim_evidence);
  const auto& ev = *a1.claim_evidence;
  EXPECT_TRUE(ev.iop_complete);
  EXPECT_TRUE(ev.dru_complete);
  ASSERT_EQ(ev.procedures.size(), 5u);
  EXPECT_EQ(ev.procedures[0], (records::ClaimProcedure{"99.04", "20240105", "0800", "20240105", "0900", true, "D7"}));
  EXPECT_EQ(ev.procedures[2], (records::ClaimProcedure{"", "", "", "", "", false, ""}));
  EXPECT_FALSE(ev.procedures[1].recognized);
  EXPECT_EQ(rs.unrecognized_procedures,
            (std::map<std::string, std::vector<std::string>>{{"A1", {"00.01", "12.34"}}}));
  // A drug row with only DIDSTD: evidence, but no Drug.
  EXPECT_EQ(a1.drugs, (std::vector<records::Drug>{{"D1", "Para", 2.0}}));
  ASSERT_EQ(ev.drugs.size(), 2u);
  EXPECT_EQ(ev.drugs[0], (records::ClaimDrug{"D1", "S1", "Para", 2.0, "20240105", "tab", "10", "S", "sig", "1"}));
  EXPECT_EQ(ev.drugs[1].standard_code, "S2");
  EXPECT_EQ(ev.drugs[1].amount, 10.0);

  // An empty proc_desc map recognises every code.
  auto all = build_records(set, code_table());
  EXPECT_EQ(all.records[0].procedures.size(), 4u);
  EXPECT_TRUE(all.unrecognized_procedures.empty());
}

TEST(BuildRecords, CompletenessFlags) {
  auto flags = [](const std::string& iop, const std::string& dru) {
    FileSet set;
    put_table(set, "IPD", "AN|HN\nA1|H1\n");
    if (!iop.empty()) put_table(set, "IOP", iop);
    if (!dru.empty()) put_table(set, "DRU", dru);
    const auto ev = *only(build_records(set, code_table())).claim_evidence;
    return std::pair{ev.iop_complete, ev.dru_complete};
  };
  EXPECT_EQ(flags("", ""), std::pair(false, false));
  EXPECT_EQ(flags("an | oper\n", " an|didstd|Amount\n"), std::pair(true, true));  // no rows, names trimmed
  EXPECT_EQ(flags("AN|OPER\nA1|1\n |2\n", "AN|DID\nA1|x\n"), std::pair(false, false));  // blank AN; no AMOUNT
}

TEST(BuildRecords, JoinsDuplicatesAndOrder) {
  FileSet set;
  put_table(set, "IPD", "AN|HN\nA9|H1\nA10|H2\n  |H3\nA9|H4\nA10|H5\nA9|H6\n");
  put_table(set, "INS", "AN|HN|INSCL\nA9||UCS\n|H2|SSS\n|H1|OFC\nA10| |\n");
  put_table(set, "IDX", "AN|DIAG|DXTYPE\nA9|J189|1\nZZ|I10|1\n|E119|1\nA10|K359|1\n");
  put_table(set, "CHA", "AN|CHRGITEM|AMOUNT\nZZ|1|5\n|2|5\n");
  auto rs = build_records(set, code_table());
  ASSERT_EQ(rs.records.size(), 2u);
  EXPECT_EQ(rs.records[0].an, "A10");  // byte order, whatever the row order
  EXPECT_EQ(rs.records[1].an, "A9");
  EXPECT_EQ(rs.records[1].hn, "H1");  // the first row of the AN
  EXPECT_EQ(rs.duplicate_ans, (std::vector<std::string>{"A9", "A10", "A9"}));
  EXPECT_EQ(rs.records[1].inscl, "UCS");  // by AN before HN
  EXPECT_EQ(rs.records[0].inscl, "SSS");  // by HN
  // Rows of an AN without an IPD row, or without an AN, join nothing.
  EXPECT_EQ(rs.records[0].diagnoses.size(), 1u);
  EXPECT_EQ(rs.records[1].diagnoses.size(), 1u);
  EXPECT_TRUE(rs.records[0].charges.empty() && rs.records[1].charges.empty());
  EXPECT_TRUE(rs.skipped.empty());
}

// has_admissions answers, without building, whether build_records finds an
// admission: kept or refused, never for blank ANs or an IPD without AN.
TEST(BuildRecords, HasAdmissionsAgreesWithTheBuild) {
  const struct {
    const char* name;
    std::string ipd;  // none: no IPD table
    bool expected;
  } cases[] = {
      {"no IPD table", "", false},
      {"header only", "AN|HN\n", false},
      {"no AN column", "HN|DATEADM\nH1|20240101\n", false},
      {"blank and white-space ANs", "AN|HN\n|H1\n \t|H2\n\u00a0\u3000|H3\n", false},
      {"one AN after blank ones", "AN|HN\n|H1\n A7 |H2\n", true},
      {"an admission over the caps", "AN|HN\nA1|H1\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileSet set;
    if (!c.ipd.empty()) put_table(set, "IPD", c.ipd);
    set.limits.max_patient_bytes = 1;  // every admission is refused
    EXPECT_EQ(has_admissions(set), c.expected);
    const RecordSet built = build_records(set, code_table());
    EXPECT_EQ(built.records.size() + built.skipped.size() > 0, c.expected);
  }
}

TEST(BuildRecords, CapsLeaveAdmissionsOut) {
  FileSet set;
  // Estimates: A1 (1024 + 4 + 2*(2+48)) * 4 = 4512; A2 with a long cell more.
  put_table(set, "IPD", "AN|HN\nA1|H1\nA2|H2\nA3|H3\nA2|H9\n");
  put_table(set, "IDX", "AN|DIAG\nA2|" + std::string(3000, 'x') + "\n");
  set.limits.max_patient_bytes = 4512 * 2;
  set.limits.max_records_bytes = 4512 * 2;
  auto rs = build_records(set, code_table());
  ASSERT_EQ(rs.records.size(), 2u);
  EXPECT_EQ(rs.records[0].an, "A1");
  EXPECT_EQ(rs.records[1].an, "A3");  // a cap equal to the total passes
  EXPECT_EQ(rs.skipped, (std::map<std::string, std::string>{{"A2", std::string(kMsgPatientTooLarge)}}));
  EXPECT_EQ(rs.duplicate_ans, (std::vector<std::string>{"A2"}));

  // The whole-set cap: a large admission is left out, a later small one built.
  set.limits.max_patient_bytes = 1'000'000;
  set.limits.max_records_bytes = 4512 * 3 - 1;
  rs = build_records(set, code_table());
  ASSERT_EQ(rs.records.size(), 2u);
  EXPECT_EQ(rs.skipped, (std::map<std::string, std::string>{{"A2", std::string(kMsgRecordsTooLarge)}}));
}

// The estimate counts each distinct column once (the last of two equal
// names), a missing cell as empty and cells beyond the header not at all:
// each estimate is exactly the largest patient cap that still admits it.
TEST(BuildRecords, EstimateCountsDistinctColumnsOfEachRow) {
  struct Case {
    std::string name;
    std::string idx;
    std::uint64_t estimate;
  };
  // Without IDX rows: (1024 + 2 + 2 + (2+48) + (2+48)) * 4 = 4512.
  const Case cases[] = {
      {"one cell per column", "AN|DIAG\nB1|XYZ\n", (1128 + 50 + 51) * 4},
      {"equal names: the last counts", "AN|DIAG|diag\nB1|X|YYYY\n", (1128 + 50 + 52) * 4},
      {"short row", "AN|DIAG\nB1\n", (1128 + 50 + 48) * 4},
      {"cells beyond the header", "AN|DIAG\nB1|X|ZZZZZZ\n", (1128 + 50 + 49) * 4},
  };
  for (const auto& c : cases) {
    FileSet set;
    put_table(set, "IPD", "AN|HN\nB1|H1\n");
    put_table(set, "IDX", c.idx);
    set.limits.max_patient_bytes = c.estimate;
    EXPECT_EQ(build_records(set, code_table()).records.size(), 1u) << c.name;
    set.limits.max_patient_bytes = c.estimate - 1;
    EXPECT_EQ(build_records(set, code_table()).skipped.size(), 1u) << c.name;
  }
}

TEST(BuildRecords, RecordWithEdits) {
  Record r;
  r.an = "A1";
  r.procedures = {{"9904", std::nullopt}};
  r.claim_evidence = records::ClaimEvidence{};
  records::ClaimEvidence ev;
  ev.iop_complete = true;
  EXPECT_EQ(record_with_edits(r, {{"A2", std::vector<records::Procedure>{}, ev}}), std::nullopt);
  EXPECT_EQ(record_with_edits(r, {{"A1", std::nullopt, std::nullopt}}), std::nullopt);
  auto edited = record_with_edits(r, {{"A1", std::nullopt, std::nullopt}, {"A1", std::nullopt, ev}});
  ASSERT_TRUE(edited);
  Record expected = r;
  expected.claim_evidence = ev;
  EXPECT_EQ(*edited, expected);
  auto both = record_with_edits(r, {{"A1", std::vector<records::Procedure>{{"1", "d"}}, ev}});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->procedures, (std::vector<records::Procedure>{{"1", "d"}}));
}

// The same claim set as dBase and as pipe-delimited text builds the same
// records, except Diagnosis::dtype where the DXTYPE cell has blanks: the text
// reader keeps a cell as written (" 1" is not a plain count, so 9) while a
// dBase cell arrives trimmed ("1").
TEST(BuildRecords, DbaseAndTextGiveTheSameRecords) {
  testing::ScratchDir dir;
  synth::SynthOptions options;
  options.admissions = 60;
  auto tables = synth::generate_claim_tables(options);
  ASSERT_TRUE(synth::write_claim_export(dir / "dbf", "dbf", tables).ok());
  ASSERT_TRUE(synth::write_claim_export(dir / "txt", "txt", tables).ok());
  auto build = [&](const char* sub) {
    FileSet set;
    std::uint64_t budget = set.limits.max_entries;
    set.add_path(dir / sub, budget);
    EXPECT_TRUE(set.is_ready()) << sub;
    return build_records(set, code_table({"9904", "3893", "8703"}));
  };
  RecordSet from_dbf = build("dbf"), from_txt = build("txt");
  ASSERT_EQ(from_dbf.records.size(), 60u);
  EXPECT_EQ(from_dbf.records, from_txt.records);
  EXPECT_EQ(from_dbf.unrecognized_procedures, from_txt.unrecognized_procedures);
  EXPECT_EQ(from_dbf.duplicate_ans, from_txt.duplicate_ans);

  FileSet dbf, txt;
  put_table(txt, "IPD", "AN|HN\nA1|H1\n");
  put_table(txt, "IDX", "AN|DIAG|DXTYPE\nA1|J189| 1\n");
  testing::write_file(dir / "IDX.dbf", testing::make_dbf({{"AN", 4}, {"DIAG", 6}, {"DXTYPE", 2}}, {"A1  J189   1"}));
  dbf.sources["IPD"] = "IPD.txt";
  dbf.tables.insert_or_assign("IPD", txt.tables.at("IPD"));
  dbf.add_table_file(dir / "IDX.dbf");
  EXPECT_EQ(only(build_records(txt, code_table())).diagnoses.at(0).dtype, 9);
  EXPECT_EQ(only(build_records(dbf, code_table())).diagnoses.at(0).dtype, 1);
}

TEST(DropSummary, CountsAndRanges) {
  FileSet set;
  put_table(set, "IPD", "AN|HN|DATEADM|DATEDSC\nA1|H1|20240105|20240107\nA2|H1|20240103|2024-12-31\n"
                  "A1|H1|20240101|20240101\nA3||20240201|20240201\nA4|H4|20240301|20240310\n"
                  "A5|H5|x|\nA6|H6|20240101|20240101\n");
  put_table(set, "PAT", "HN|SEX|DOB\nH1|1|20000105\nH4|f|19000101\nH5|9|20240401\nH6|2|20000101\n");
  put_table(set, "INS", "AN|HN|INSCL\nA1||UCS\n|H1|SSS\nA4||SSS\nA5||UCS\nA6||OFC\n");
  put_table(set, "IDX", "AN|DIAG\nZZ|J189\nA1| \n");
  put_table(set, "CHA", "AN|CHRGITEM|AMOUNT\nA1|1|1,000.00\nA1|2|250.5\nA1||9\n");
  put_table(set, "LVD", "AN|QTYDAY\nA1|2\nA1|x\nZZ|3\n");
  DatasetSummary s = build_records_for_drop(set);
  EXPECT_EQ(s.admissions, 6u);
  EXPECT_EQ(s.duplicate_rows, 1u);
  EXPECT_EQ(s.patients, 4u);  // H1, H4, H5, H6; the empty HN counts none
  EXPECT_EQ(s.without_patient_row, 1u);
  EXPECT_EQ(s.male, 2u);
  EXPECT_EQ(s.female, 2u);
  EXPECT_EQ(s.sex_unspecified, 1u);
  // Ages: A1 24, A2 23, A4 124, A6 24; A5 born after admission (no date anyway).
  EXPECT_EQ(s.min_age, 23);
  EXPECT_EQ(s.max_age, 124);
  EXPECT_DOUBLE_EQ(*s.mean_age, (24 + 23 + 124 + 24) / 4.0);
  EXPECT_EQ(s.first_admission, "01/01/2024");
  // Texts compare as written: "2024-12-31" sorts before the digit-only texts.
  EXPECT_EQ(s.last_discharge, "10/03/2024");
  EXPECT_EQ(s.longest_stay, 364);  // 3 January to 31 December 2024
  EXPECT_EQ(s.stay_days_total, 3 + 364 + 1 + 10 + 1 + 1);
  // A2 is paid by its HN's scheme; count descending, then text.
  EXPECT_EQ(s.payer_counts,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"SSS", 2}, {"UCS", 2}, {"OFC", 1}}));
  EXPECT_EQ(s.diagnosis_rows, 1u);
  EXPECT_EQ(s.charge_rows, 2u);
  EXPECT_DOUBLE_EQ(s.charge_total, 250.5);
  EXPECT_EQ(s.leave_days_total, 5);
}

TEST(DropSummary, EarliestDateComparesTexts) {
  FileSet set;
  put_table(set, "IPD", "AN|HN|DATEADM\nA1|H1|20240101\nA2|H1|2024-12-31\n");
  DatasetSummary s = build_records_for_drop(set);
  EXPECT_EQ(s.first_admission, "31/12/2024");
  EXPECT_EQ(s.last_discharge, std::nullopt);

  DatasetSummary empty = build_records_for_drop(FileSet{});
  EXPECT_EQ(empty, DatasetSummary{});
}

}  // namespace
}  // namespace kavrin::ingest
