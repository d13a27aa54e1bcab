// A claim set's records may be built in admission ranges on several
// threads. Whatever the split, the record set must be exactly what one
// thread builds: the same records in the same order, the caps decided in IPD
// row order, the same duplicate, unrecognised and left-out lists. Ranges of
// one row or admission put every boundary somewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ingest/record_builder.h"
#include "ingest/table_reader.h"
#include "synth_claims.h"

namespace kavrin::ingest {
namespace {

void expect_same(const RecordSet& one, const RecordSet& split, const std::string& name) {
  ASSERT_EQ(one.records.size(), split.records.size()) << name;
  for (std::size_t i = 0; i < one.records.size(); ++i)
    ASSERT_EQ(one.records[i], split.records[i]) << name << ": record " << i << " (" << one.records[i].an << ")";
  EXPECT_EQ(one.duplicate_ans, split.duplicate_ans) << name;
  EXPECT_EQ(one.unrecognized_procedures, split.unrecognized_procedures) << name;
  EXPECT_EQ(one.skipped, split.skipped) << name;
}

// The one-thread build of `set`, after checking that splits over 3 and 7
// threads build the same: ranges of one row or admission (each thread takes
// many) and of `min_part_rows` (a few per thread), the latter with the heap
// readied in steps as for a large set.
RecordSet expect_split_invariant(const FileSet& set, const grouper::CodeTable& codes, const std::string& name,
                                 std::size_t min_part_rows = 1) {
  RecordSet one = build_records(set, codes, {.threads = 1});
  for (const BuildOptions options :
       {BuildOptions{.threads = 3, .min_part_rows = 1},
        BuildOptions{.threads = 7, .min_part_rows = min_part_rows, .heap_steps_min_bytes = 0}})
    expect_same(one, build_records(set, codes, options),
                name + " with " + std::to_string(options.threads) + " threads, ranges of at least " +
                    std::to_string(options.min_part_rows));
  return one;
}

void put(FileSet& set, const std::string& kind, const std::string& text) {
  auto table = parse_text_table(text, set.limits);
  ASSERT_TRUE(table.ok()) << table.error();
  set.sources[kind] = kind + ".txt";
  set.tables.insert_or_assign(kind, std::move(table).value());
}

grouper::CodeTable codes(std::initializer_list<const char*> procedures) {
  grouper::CodeTable t;
  for (const char* p : procedures) t.proc_desc.emplace(p, "desc");
  return t;
}

// Small sets of what makes joining awkward: repeated and blank ANs, child
// rows of no admission, keys with blanks, INS by AN and by HN, repeated
// column names, short rows, unreadable cells, unknown procedure codes, a
// failed table, and caps that leave admissions out in the middle.
struct AwkwardSet {
  std::string name;
  std::vector<std::pair<std::string, std::string>> tables;
  std::uint64_t patient_cap = IngestLimits{}.max_patient_bytes;
  std::uint64_t set_cap = IngestLimits{}.max_records_bytes;
};

std::vector<AwkwardSet> awkward_sets() {
  const std::string ipd = "AN|HN|DATEADM|DATEDSC|ADM_W\nA9|H1|20240105|20240107|1.5\nA10|H2|20240101|\n"
                          "  |H3|20240101|20240102|\nA9|H4|x|y|z\nA10|H5|||\nA9|H6|||\nB1 | H1 |20240301|20240302|\n"
                          "B2|H9|25670105|25670106|3,200\nB3||||\nB4|H2|20240202|20240201|\n";
  return {
      {"duplicates, blanks and orphans",
       {{"IPD", ipd},
        {"PAT", "HN|SEX|DOB|HCODE|CHANGWAT|AMPHUR\nH1|1|20000105|10670|10|01\nH2|f|19000101| x |  |\n"
                "H1|2|19990101|1|1|1\n|1|20000101|1|1|1\nH5|9|20240401|||\n"},
        {"INS", "AN|HN|INSCL\nA9||UCS\n|H2|SSS\n|H1|OFC\nA10| |\nB1|H9|LGO\n|H9|SSS\n"},
        {"IDX", "AN|DIAG|DXTYPE|DRDX\nA9|J189|1|D1\nZZ|I10|1|\n|E119|1|\nA10|K359| 1|\nB1||1|\nA9|E119|2|\n"
                "B2|A09|99999999999|\n"},
        {"IOP", "AN|OPER|DATEIN|TIMEIN|DATEOUT|TIMEOUT|DROP\nA9| 99.04 |20240105|0800|20240105|0900| D7 \n"
                "A9|12.34|||||\nB1||||||\nA10|12.34|||||\nA10|00.01|||||\nB2|9904|||||\nA9|00.01|||||\n"},
        {"DRU", "AN|DID|DIDNAME|DIDSTD|AMOUNT|DATE_SERV\nA9|D1|Para|S1|2|20240105\nA9|||S2|1e1|\n"
                "B3|D2|x||abc|\nZZ|D3|y||1|\nB1|D4||| 7 |\n"},
        {"CHA", "AN|CHRGITEM|AMOUNT|DATE\nZZ|1|5|\n|2|5|\nA9|11|1,000|20240105\nB1||3|\nB1|12|4.25|\n"},
        {"ADP", "AN|TYPE|CODE|QTY|RATE|DATEOPD\nA9| 3 |X1|2|1,5|\nB2|||||\nA10|1|C|1|2|20240101\n"},
        {"LVD", "AN|QTYDAY\nA9|2\nA9| 3 \nA10|0\nB1|1.5\nB2|-1\nB2|4\nZZ|9\n"}}},
      {"repeated columns and short rows",
       {{"IPD", "AN|HN|DATEADM|DATEADM\nC2|H1|20240101|20240105\nC1\nC3|H3|20240101|20240102|extra\n"},
        {"IDX", "AN|DIAG|diag\nC1|X|YYYY\nC2\nC3|A|B|C|D\n"},
        {"PAT", "HN|DOB|HN\nx|20000101|H1\nH3\n"}}},
      {"a failed table reads as none",
       {{"IPD", "AN|HN\nD1|H1\nD2|H2\n"}, {"PAT", "HN|SEX\nH1|1\n"}, {"IDX", ""}}},
      {"the patient cap leaves out the large admission",
       {{"IPD", "AN|HN\nE1|H1\nE2|H2\nE3|H3\nE2|H9\nE4|H4\n"},
        {"IDX", "AN|DIAG\nE2|" + std::string(3000, 'x') + "\nE4|" + std::string(500, 'y') + "\n"}},
       4512 * 2,
       4512 * 2 + 6904},  // E1, E3 and E4 reach the set cap exactly
      {"the set cap leaves out a large admission and builds later small ones",
       {{"IPD", "AN|HN\nF5|H1\nF4|H2\nF3|H3\nF2|H4\nF1|H5\n"},
        {"IDX", "AN|DIAG\nF4|" + std::string(3000, 'x') + "\nF2|" + std::string(200, 'y') + "\n"}},
       1'000'000,
       4512 * 3 + 100},
      {"no IPD table", {{"PAT", "HN|SEX\nH1|1\n"}}},
  };
}

TEST(BuildRecordsParts, AwkwardSetsBuildTheSameOnAnyThreads) {
  for (const AwkwardSet& awkward : awkward_sets()) {
    FileSet set;
    set.limits.max_patient_bytes = awkward.patient_cap;
    set.limits.max_records_bytes = awkward.set_cap;
    for (const auto& [kind, text] : awkward.tables) {
      if (text.empty()) {
        set.sources[kind] = kind + ".txt";
        set.tables.insert_or_assign(kind, Err{std::string(kMsgNoHeaderRow)});
      } else {
        put(set, kind, text);
      }
    }
    const RecordSet one = expect_split_invariant(set, codes({"9904"}), awkward.name);
    expect_split_invariant(set, codes({}), awkward.name + ", every code recognised");
    // What the caps and duplicates cases exist for really happens.
    if (awkward.name.starts_with("the patient cap")) {
      EXPECT_EQ(one.skipped, (std::map<std::string, std::string>{{"E2", std::string(kMsgPatientTooLarge)}}));
      EXPECT_EQ(one.records.size(), 3u);
    }
    if (awkward.name.starts_with("the set cap")) {
      EXPECT_EQ(one.skipped, (std::map<std::string, std::string>{{"F4", std::string(kMsgRecordsTooLarge)},
                                                                 {"F2", std::string(kMsgRecordsTooLarge)}}));
      EXPECT_EQ(one.records.size(), 3u);
    }
    if (awkward.name.starts_with("duplicates")) {
      EXPECT_EQ(one.duplicate_ans, (std::vector<std::string>{"A9", "A10", "A9"}));
      EXPECT_EQ(one.unrecognized_procedures.size(), 2u);
    }
  }
}

// Whether the IOP and DRU lists are complete depends on every row of the
// table having an AN, whichever range of rows the one blank AN falls in.
TEST(BuildRecordsParts, OneRowWithoutAnMakesTheListIncompleteInAnyRange) {
  constexpr int kRows = 40;
  struct Case {
    int blank_row;  // -1: none
    bool complete;
  };
  for (const Case c : {Case{-1, true}, Case{0, false}, Case{17, false}, Case{kRows - 1, false}}) {
    std::string iop = "AN|OPER\n", dru = "AN|DID|AMOUNT\n";
    for (int r = 0; r < kRows; ++r) {
      const std::string an = r == c.blank_row ? " " : "A" + std::to_string(r % 5);
      iop += an + "|9904\n";
      dru += an + "|D" + std::to_string(r) + "|1\n";
    }
    FileSet set;
    put(set, "IPD", "AN|HN\nA0|H0\nA1|H1\nA2|H2\nA3|H3\nA4|H4\n");
    put(set, "IOP", iop);
    put(set, "DRU", dru);
    const std::string name = "blank AN in row " + std::to_string(c.blank_row);
    const RecordSet one = expect_split_invariant(set, codes({"9904"}), name);
    ASSERT_EQ(one.records.size(), 5u) << name;
    for (const records::Record& record : one.records) {
      EXPECT_EQ(record.claim_evidence->iop_complete, c.complete) << name << ": " << record.an;
      EXPECT_EQ(record.claim_evidence->dru_complete, c.complete) << name << ": " << record.an;
    }
  }
}

// The generated export, with its IPD rows reversed (so that AN order and
// row order disagree) and some rows repeated, under caps that leave both
// large admissions and, once the running total nears the set cap, later
// ones out: the caps must be decided in IPD row order across ranges.
TEST(BuildRecordsParts, GeneratedExportBuildsTheSameOnAnyThreads) {
  auto tables = synth::generate_claim_tables({.admissions = 200, .seed = 11});
  FileSet set;
  for (auto& [kind, table] : tables) {
    if (kind == "IPD") {
      TableRows rows;
      for (std::size_t r = table.rows.size(); r-- > 0;) {
        rows.append_row(table.rows[r]);
        if (r % 37 == 0) rows.append_row(table.rows[(r * 7) % table.rows.size()]);
      }
      table.rows = std::move(rows);
    }
    set.sources[kind] = kind + ".dbf";
    set.tables.insert_or_assign(kind, std::move(table));
  }
  const grouper::CodeTable known = codes({"9904", "3893", "8703", "8741", "4701"});
  const RecordSet unlimited = build_records(set, known, {.threads = 1});
  ASSERT_EQ(unlimited.records.size(), 200u);
  ASSERT_FALSE(unlimited.duplicate_ans.empty());
  ASSERT_FALSE(unlimited.unrecognized_procedures.empty());
  EXPECT_TRUE(unlimited.skipped.empty());
  expect_split_invariant(set, known, "generated export", 16);

  // Caps within the spread of this export's estimates (about 40,000 to
  // 80,000 bytes): about half the admissions are over the patient cap, and
  // the set cap is reached about halfway through the rest.
  set.limits.max_patient_bytes = 60'000;
  set.limits.max_records_bytes = 3'000'000;
  const RecordSet capped = expect_split_invariant(set, known, "generated export under caps", 16);
  const auto reasons = [&](std::string_view reason) {
    return std::count_if(capped.skipped.begin(), capped.skipped.end(),
                         [&](const auto& entry) { return entry.second == reason; });
  };
  EXPECT_GT(reasons(kMsgPatientTooLarge), 0);
  EXPECT_GT(reasons(kMsgRecordsTooLarge), 0);
  EXPECT_GT(capped.records.size(), 0u);
}

}  // namespace
}  // namespace kavrin::ingest
