/*
 * Pins down the mock claim set: the bytes of its tables, the folder it is written to, the gate
 * report drawn from analysis results, and the check that tells this set from other input. The
 * table tests read the tables in memory, and kTableSizes serves both those and the files on disk.
 * The gate tests start from a run with each gate detected and then change a record. The
 * recognition tests write the set, load it and in some cases alter files. Tests that expect files
 * to be written create a TempUserEnv first, because the writer takes its location from the
 * environment.
 */
#include "analysis/mock_cases.h"
#include "analysis/mock_engines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ingest/file_set.h"
#include "ingest/zip_testutil.h"
#include "platform/sha256.h"
#include "platform/temp_env.h"

namespace kavrin::analysis {
namespace {

namespace fs = std::filesystem;
using testenv::read_file;
using testenv::TempUserEnv;
using testenv::write_file;

// A kind that is not in the tables gives a marker text instead of an empty string, so a comparison
// fails with a readable value.
std::string table_text(std::string_view kind) {
  for (const auto& [k, text] : mock_case_tables()) {
    if (k == kind) return text;
  }
  return "<absent>";
}

// Splits at line feeds and drops them. A final line feed adds no empty last line, but a blank line
// in between is kept: "AN\n" gives one line, "AN\n\n" gives two, and an empty text gives none.
std::vector<std::string> mock_lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    // Without a further line feed, find returns npos and min turns it into the end of the text.
    // Then at becomes size + 1 and the loop stops.
    std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

struct KindSize {
  std::string_view kind;
  std::size_t bytes;
};

// Sizes include the line feeds. ADP, for example, is a header of 22 bytes and one row of 26,
// together 48. The order matters too, since the first test compares the kinds by index.
constexpr KindSize kTableSizes[] = {{"ADP", 48}, {"AER", 3},  {"CHA", 19},  {"CHT", 3},  {"DRU", 217}, {"IDX", 456},
                                    {"INS", 503}, {"IOP", 122}, {"IPD", 905}, {"IRF", 3},  {"LVD", 10},  {"ODX", 3},
                                    {"OOP", 3},  {"OPD", 3},   {"ORF", 3},   {"PAT", 431}};

TEST(MockCaseTables, SixteenKindsInByteOrderWithTheirSizes) {
  auto tables = mock_case_tables();
  // Has to stop the test on a mismatch, because the loop uses the same index for kTableSizes.
  ASSERT_EQ(tables.size(), std::size(kTableSizes));
  for (std::size_t i = 0; i < tables.size(); ++i) {
    EXPECT_EQ(tables[i].first, kTableSizes[i].kind);
    EXPECT_EQ(tables[i].second.size(), kTableSizes[i].bytes) << tables[i].first;
    EXPECT_TRUE(tables[i].second.ends_with('\n')) << tables[i].first;
    // The cast is needed where char is signed: a byte such as 0xC3 would be negative there and
    // pass as less than 0x80.
    EXPECT_TRUE(std::all_of(tables[i].second.begin(), tables[i].second.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  }
  // A second call must give the same tables, as the set is later recognised by its bytes.
  EXPECT_EQ(mock_case_tables(), tables);
}

TEST(MockCaseTables, RowsOfTheAdmissions) {
  auto ipd = mock_lines_of(table_text("IPD"));
  // One header and 21 admissions, the number that case_count in MOCK-GATES.json repeats.
  ASSERT_EQ(ipd.size(), 22u);
  EXPECT_EQ(ipd[0], "AN|HN|DATEADM|DATEDSC|DISCHS|DISCHT");
  EXPECT_EQ(ipd[1], "MOCK-C01|MOCK-H01|20260101|20260105|2|1");
  EXPECT_EQ(ipd[21], "MOCK-DEVICE|MOCK-H21|20260810|20260814|2|1");

  auto idx = mock_lines_of(table_text("IDX"));
  EXPECT_EQ(idx.size(), 26u) << "25 rows and the header";
  for (std::string row : {"MOCK-C03|Z503|1", "MOCK-C03|Z715|2", "MOCK-CHANGE-PDX|I509|1", "MOCK-CHANGE-PDX|I10|2",
                          "MOCK-DEVICE|K805|1"}) {
    EXPECT_NE(std::find(idx.begin(), idx.end(), row), idx.end()) << row;
  }

  auto dru = mock_lines_of(table_text("DRU"));
  ASSERT_EQ(dru.size(), 5u);
  // Two rows with the same first column, one for each drug; the suggestion cases must join them
  // into one entry.
  EXPECT_EQ(dru[3], "MOCK-PAIR|MOCK-D01|FUROSEMIDE|1||20260102|");
  EXPECT_EQ(dru[4], "MOCK-PAIR|MOCK-D01|METFORMIN|1||20260102|");
  EXPECT_EQ(mock_lines_of(table_text("IOP")),
            (std::vector<std::string>{"AN|OPER|DATEIN|TIMEIN|DATEOUT|TIMEOUT",
                                      "MOCK-C04|0066|20260102|1030|20260102|1130",
                                      "MOCK-C05|3607|20260102|1030|20260102|1130"}));
  EXPECT_EQ(table_text("ADP"), "AN|TYPE|CODE|QTY|RATE\nMOCK-DEVICE|2|5403|1|4300\n");
  EXPECT_EQ(table_text("AER"), "AN\n");
  EXPECT_EQ(table_text("CHA"), "AN|CHRGITEM|AMOUNT\n");
  EXPECT_EQ(mock_lines_of(table_text("PAT")).back(), "MOCK-H21|2|19620101");
}

// A case is keyed by its first column, not by table row: the FUROSEMIDE and METFORMIN rows of
// MOCK-PAIR end up as two drugs of cases[6].
TEST(MockSuggestionCases, PairRowsMergeIntoOneCase) {
  auto cases = mock_suggestion_cases();
  ASSERT_EQ(cases.size(), 7u);
  EXPECT_EQ(cases[0], (MockSuggestionCase{"MOCK-ADD", {"J189"}, {"METFORMIN"}}));
  EXPECT_EQ(cases[2], (MockSuggestionCase{"MOCK-REFINE-SDX", {"J189", "I48"}, {}}));
  EXPECT_EQ(cases[6], (MockSuggestionCase{"MOCK-PAIR", {"J189"}, {"FUROSEMIDE", "METFORMIN"}}));
}

// The link and prune tests build this path before the writer runs, so the name must match the one
// the writer picks. When the set changes on purpose, check this constant along with the sizes and
// the hash.
constexpr std::string_view kGateFolder = "a968df1eb0b9c3e3";

TEST(MockGateSet, WritesTheSetIntoItsContentNamedFolder) {
  TempUserEnv env;
  auto folder = write_mock_gate_set();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, env.data_dir() / "mock-gates" / kGateFolder);
  EXPECT_EQ(testenv::mode_of(*folder), 0700u);
  for (const KindSize& k : kTableSizes) {
    fs::path file = *folder / (std::string(k.kind) + ".TXT");
    EXPECT_EQ(read_file(file), table_text(k.kind)) << file;
    EXPECT_EQ(fs::file_size(file), k.bytes) << file;
    EXPECT_EQ(testenv::mode_of(file), 0600u) << file;
  }
  std::string gates = read_file(*folder / "MOCK-GATES.json");
  EXPECT_EQ(gates.size(), 477u);
  // The hash fixes each byte of the file, so any edit to its text, even in spacing, needs a new
  // value here.
  EXPECT_EQ(platform::sha256_hex(gates), "5e20d9d3d6b8dcb1d801c73757aa951d0301d16df3b173fced5d24e83e138c30");
  EXPECT_EQ(mock_lines_of(gates)[1], "  \"case_count\": 21,");
  EXPECT_EQ(gates.back(), '}');
  // The 16 tables and MOCK-GATES.json make 17 names.
  EXPECT_EQ(testenv::list_names(*folder).size(), 17u) << "no temporary file is left";

  // Writing again must reuse the folder: same path, and no second folder next to it.
  auto again = write_mock_gate_set();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *folder);
  EXPECT_EQ(testenv::list_names(folder->parent_path()), std::set<std::string>{std::string(kGateFolder)});
}

TEST(MockGateSet, NoPerUserFolderIsAnError) {
  testenv::ScopedEnv env;
  env.set("LOCALAPPDATA", std::nullopt);
  env.set("XDG_DATA_HOME", std::nullopt);
  // With the other two variables unset, HOME is what remains, and a relative path must be refused
  // rather than resolved against the working directory.
  env.set("HOME", "relative/home");
  EXPECT_FALSE(write_mock_gate_set().ok());
}

TEST(MockGateSet, ALinkPlantedAtATableNameIsReplacedNotFollowed) {
  TempUserEnv env;
  fs::path folder = env.data_dir() / "mock-gates" / kGateFolder;
  // The folder exists before the first write, so the writer also has to cope with a folder it did
  // not create.
  fs::create_directories(folder);
  fs::path victim = env.root() / "victim.txt";
  write_file(victim, "keep me");
  fs::create_symlink(victim, folder / "IPD.TXT");
  ASSERT_TRUE(write_mock_gate_set().ok());
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(folder / "IPD.TXT"));
  EXPECT_EQ(read_file(folder / "IPD.TXT"), table_text("IPD"));
}

// Sets the age of the entry itself; with AT_SYMLINK_NOFOLLOW a link gets the time, not its target.
// Call it after the folder's direct entries are made, because adding an entry resets a directory's
// time. A failed ASSERT here leaves this helper but not the calling test.
void set_mtime_hours_ago(const fs::path& p, double hours) {
  using namespace std::chrono;
  double t = duration<double>(system_clock::now().time_since_epoch()).count() - hours * 3600.0;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(t);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Pruning runs as part of write_mock_gate_set. A folder goes when it is old, carries
// MOCK-GATES.json, belongs to the user and is not the one being written; each survivor below
// breaks one of these conditions or is a link. The ages of 23 and 25 hours only bracket the limit.
TEST(MockGateSet, PrunesOnlyOldGateFoldersOfTheUser) {
  TempUserEnv env;
  fs::path root = env.data_dir() / "mock-gates";
  auto gate_folder = [&](const std::string& name, bool marker) {
    // The subfolder makes the old folder non-empty below its top level, so removal has to be
    // recursive.
    fs::create_directories(root / name / "sub");
    if (marker) write_file(root / name / "MOCK-GATES.json", "{}");
    return root / name;
  };
  fs::path old_one = gate_folder("old-25h", true);
  fs::path recent = gate_folder("recent-23h", true);
  fs::path unmarked = gate_folder("unmarked-25h", false);
  fs::path own = gate_folder(std::string(kGateFolder), true);
  // An old gate folder outside the root, reached through a link, and a link
  // inside an old folder that points at a folder outside: neither target
  // may be touched.
  fs::path outside = env.root() / "outside";
  fs::create_directories(outside);
  write_file(outside / "MOCK-GATES.json", "{}");
  write_file(outside / "keep.txt", "x");
  fs::create_directory_symlink(outside, root / "link-25h");
  fs::create_directory_symlink(outside, old_one / "sub" / "escape");
  fs::path foreign;
  // Giving a folder to another owner takes root. For other users foreign stays empty and its check
  // at the end is skipped; the next test covers ownership without root.
  if (::geteuid() == 0) {
    foreign = gate_folder("foreign-25h", true);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    set_mtime_hours_ago(foreign, 25);
  }
  set_mtime_hours_ago(old_one, 25);
  set_mtime_hours_ago(recent, 23);
  set_mtime_hours_ago(unmarked, 25);
  set_mtime_hours_ago(own, 25);
  // The target is made old and has the marker file, so following link-25h would find a folder that
  // qualifies for removal.
  set_mtime_hours_ago(outside, 25);
  set_mtime_hours_ago(root / "link-25h", 25);

  ASSERT_TRUE(write_mock_gate_set().ok());
  // symlink_status looks at the entry itself, so a leftover link with a missing target would still
  // count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(old_one)));
  EXPECT_TRUE(fs::is_directory(recent));
  EXPECT_TRUE(fs::is_directory(unmarked));
  // The current folder was aged to 25 hours as well; the table is there only if the folder was
  // filled and not removed afterwards.
  EXPECT_TRUE(fs::exists(own / "IPD.TXT"));
  EXPECT_TRUE(fs::is_symlink(root / "link-25h"));
  EXPECT_EQ(read_file(outside / "keep.txt"), "x");
  if (!foreign.empty()) {
    EXPECT_TRUE(fs::is_directory(foreign));
  }
}

// Passes a user id one above the real one, so the test's own folder looks foreign and no chown is
// needed. Age, marker and name would all allow removal, which leaves the owner as the reason it
// stays.
TEST(MockGateSet, PruneTakesAnotherOwnersFolderAsForeign) {
  TempUserEnv env;
  fs::path root = env.root() / "gates";
  fs::create_directories(root / "old");
  write_file(root / "old" / "MOCK-GATES.json", "{}");
  set_mtime_hours_ago(root / "old", 25);
  prune_mock_gate_folders(root, "keep", std::chrono::duration<double>(
                                            std::chrono::system_clock::now().time_since_epoch()).count(),
                          ::geteuid() + 1);
  EXPECT_TRUE(fs::is_directory(root / "old"));
}

// --- gate check ---

records::OriginalFinding finding_of(std::string rule) {
  records::OriginalFinding f;
  f.rule = std::move(rule);
  return f;
}

records::AnalysisResult result_for(std::string an) {
  records::AnalysisResult r;
  r.record.an = std::move(an);
  return r;
}

// A run in which every gate fired the way the mock set makes it fire:
// C01, C03-C06 as original findings, the others as audit drops.
std::vector<records::AnalysisResult> all_gates_detected() {
  std::vector<records::AnalysisResult> results;
  for (const MockGateCase& g : MOCK_GATE_CASES) {
    auto r = result_for(mock_gate_an(g.gate));
    std::string id(g.gate);
    // Plain string order works as a range test because the ids have the same length: CLAIM-C04
    // lies between the bounds, while CLAIM-C02 and CLAIM-S02 fall outside and become drops.
    if (id == "CLAIM-C01" || (id >= "CLAIM-C03" && id <= "CLAIM-C06")) {
      r.original_findings.push_back(finding_of(id));
    } else {
      r.dropped["nhso_audit:" + id] = 1;
    }
    results.push_back(std::move(r));
  }
  return results;
}

// A gate without an outcome is reported as a failure of its own. Otherwise the false returned at
// the end would satisfy a check that expects "not detected".
bool detected(const std::vector<GateOutcome>& outcomes, std::string_view gate) {
  for (const auto& o : outcomes) {
    if (o.gate == gate) return o.detected;
  }
  ADD_FAILURE() << "no outcome for " << gate;
  return false;
}

TEST(CheckMockGates, EveryGateDetectedInGateOrder) {
  auto outcomes = check_mock_gates(all_gates_detected());
  ASSERT_EQ(outcomes.size(), 13u);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i].gate, MOCK_GATE_CASES[i].gate);
    EXPECT_TRUE(outcomes[i].detected) << outcomes[i].gate;
  }
  // The report closes with the coverage line, after one line for each gate.
  EXPECT_EQ(mock_gate_report(outcomes).back(), "mock gate coverage: 13/13");
}

struct DropKeyCase {
  const char* name;
  std::string key;
  bool detected;
};

class CheckMockGatesDropKey : public ::testing::TestWithParam<DropKeyCase> {};

// Replaces the drops of one record with a single key. Detection needs the whole text
// "nhso_audit:CLAIM-S02"; a key one character short, or one naming another gate, must not count.
TEST_P(CheckMockGatesDropKey, OnlyTheFullAuditKeyDetectsS02) {
  auto results = all_gates_detected();
  // Relies on the gate CLAIM-S02 having the record an MOCK-S02, since the iterator is dereferenced
  // directly.
  auto& s02 = *std::find_if(results.begin(), results.end(), [](auto& r) { return r.record.an == "MOCK-S02"; });
  s02.dropped.clear();
  // The count is 3 here and 1 in all_gates_detected: the key decides, not the exact number.
  s02.dropped[GetParam().key] = 3;
  EXPECT_EQ(detected(check_mock_gates(results), "CLAIM-S02"), GetParam().detected);
}

INSTANTIATE_TEST_SUITE_P(Keys, CheckMockGatesDropKey,
                         ::testing::Values(DropKeyCase{"FullKey", "nhso_audit:CLAIM-S02", true},
                                           DropKeyCase{"NoColon", "nhso_audit", false},
                                           DropKeyCase{"EmptyRest", "nhso_audit:", false},
                                           DropKeyCase{"PrefixOfTheId", "nhso_audit:CLAIM-S0", false},
                                           DropKeyCase{"OtherGate", "nhso_audit:CLAIM-S01", false},
                                           DropKeyCase{"OtherReason", "not_grouped_after", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckMockGates, MissingAdmissionIsNotDetected) {
  auto results = all_gates_detected();
  // Removes the whole record, so the gate has no result to look at. It must still get an outcome
  // and a line in the report.
  std::erase_if(results, [](const auto& r) { return r.record.an == "MOCK-E01"; });
  auto outcomes = check_mock_gates(results);
  EXPECT_FALSE(detected(outcomes, "CLAIM-E01"));
  auto report = mock_gate_report(outcomes);
  // 13 gate lines and the coverage line. CLAIM-E01 is the last gate, hence index 12, and the total
  // stays 13 while the detected count drops to 12.
  ASSERT_EQ(report.size(), 14u);
  EXPECT_EQ(report[12], "mock gate CLAIM-E01: NOT DETECTED");
  EXPECT_EQ(report[0], "mock gate CLAIM-C01: detected");
  EXPECT_EQ(report[13], "mock gate coverage: 12/13");
}

TEST(CheckMockGates, OnlyTheFirstResultOfAnAnCounts) {
  auto results = all_gates_detected();
  // The empty result goes in front of the one that holds the finding, which must then be ignored
  // rather than merged.
  results.insert(results.begin(), result_for("MOCK-C01"));
  EXPECT_FALSE(detected(check_mock_gates(results), "CLAIM-C01"));
  results.front().original_findings.push_back(finding_of("CLAIM-C02"));
  EXPECT_FALSE(detected(check_mock_gates(results), "CLAIM-C01")) << "a finding of another rule";
}

// --- set recognition ---

ingest::FileSet load(const std::vector<fs::path>& paths) {
  // Returned as add_path left it; a caller that depends on a successful load checks set.error
  // itself.
  ingest::FileSet set;
  std::uint64_t budget = set.limits.max_entries;
  for (const auto& p : paths) set.add_path(p, budget);
  return set;
}

TEST(IsMockCaseSet, TheWrittenSetIsRecognisedAlsoFromAnArchive) {
  TempUserEnv env;
  auto folder = write_mock_gate_set();
  ASSERT_TRUE(folder.ok());
  ingest::FileSet set = load({*folder});
  ASSERT_FALSE(set.error) << *set.error;
  EXPECT_TRUE(is_mock_case_set(set));
  // The cast gives null for any other engine type, so this checks which engine was chosen.
  EXPECT_NE(dynamic_cast<MockCaseEngine*>(select_mock_engine(set).get()), nullptr);

  std::vector<ingest::testing::ZipEntrySpec> entries;
  // The archive holds the 16 tables without MOCK-GATES.json, so recognition must not depend on
  // that file or on the folder's name.
  for (const auto& [kind, text] : mock_case_tables()) entries.emplace_back(kind + ".TXT", text);
  fs::path zip = env.root() / "mock.zip";
  write_file(zip, ingest::testing::make_zip(entries));
  ingest::FileSet zipped = load({zip});
  ASSERT_FALSE(zipped.error) << *zipped.error;
  ASSERT_EQ(zipped.sources.size(), 16u);
  EXPECT_NE(zipped.sources.at("IPD").parent_path(), *folder) << "read from the unzip cache";
  EXPECT_TRUE(is_mock_case_set(zipped));
  EXPECT_NE(dynamic_cast<MockCaseEngine*>(select_mock_engine(zipped).get()), nullptr);
}

struct ChangeCase {
  const char* name;
  // A plain function pointer, so the lambdas in the list below cannot capture anything.
  void (*change)(const fs::path& folder);
};

class IsMockCaseSetChanged : public ::testing::TestWithParam<ChangeCase> {};

// Each change is made to a copy that still contains MOCK-GATES.json. One altered or absent table
// must be enough to fall back to FixedMockEngine.
TEST_P(IsMockCaseSetChanged, IsNotTheMockSet) {
  TempUserEnv env;
  auto written = write_mock_gate_set();
  ASSERT_TRUE(written.ok());
  fs::path copy = env.root() / "copy";
  fs::copy(*written, copy);
  GetParam().change(copy);
  ingest::FileSet set = load({copy});
  EXPECT_FALSE(is_mock_case_set(set));
  EXPECT_NE(dynamic_cast<FixedMockEngine*>(select_mock_engine(set).get()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, IsMockCaseSetChanged,
    ::testing::Values(ChangeCase{"CrlfLineEnds",
                                 [](const fs::path& f) {
                                   std::string text = read_file(f / "IDX.TXT"), out;
                                   // Rows and values stay the same, but each of the 26 lines grows
                                   // by one byte, so IDX goes from 456 to 482 bytes. Recognition
                                   // works on bytes, not on parsed rows.
                                   for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
                                   write_file(f / "IDX.TXT", out);
                                 }},
                      ChangeCase{"KindMissing", [](const fs::path& f) { fs::remove(f / "ORF.TXT"); }},
                      ChangeCase{"TrailingBlankLine",
                                 [](const fs::path& f) { write_file(f / "AER.TXT", "AN\n\n"); }},
                      ChangeCase{"OneByteChanged",
                                 [](const fs::path& f) {
                                   std::string text = read_file(f / "PAT.TXT");
                                   // The last byte is the line feed, so this hits the final digit
                                   // of the last row: 19620101 becomes 19620102. The size stays
                                   // 431, so comparing sizes alone would miss it.
                                   text[text.size() - 2] = '2';
                                   write_file(f / "PAT.TXT", text);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IsMockCaseSet, AnUnreadableSourceIsNotTheMockSet) {
  TempUserEnv env;
  auto written = write_mock_gate_set();
  ASSERT_TRUE(written.ok());
  ingest::FileSet set = load({*written});
  ASSERT_TRUE(is_mock_case_set(set));
  // The set was loaded and recognised before the file goes away. The second call must read the
  // sources again and answer false for one it cannot open.
  fs::remove(*written / "LVD.TXT");
  EXPECT_FALSE(is_mock_case_set(set));
}

}  // namespace
}  // namespace kavrin::analysis
