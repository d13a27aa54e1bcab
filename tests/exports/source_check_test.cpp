/*
 * Checks that an export is refused once the tables behind an analysis have changed or can no
 * longer be read. The tests write a small claim to a scratch folder, analyse it, alter the files
 * or the results, and then pass a freshly read file set together with the earlier results to the
 * check. A successful check returns refreshed records, and a failed one returns the text to show.
 */
#include "exports/source_check.h"

#include <gtest/gtest.h>

#include "exports/archive_testutil.h"
#include "exports/xlsx_testutil.h"
#include "ingest/file_set.h"

namespace kavrin::exports {
namespace {

using testing::analyse;
using testing::Files;
using testing::ScratchDir;
using testing::small_claim;
using testing::write_files;

// Reads the folder anew on each call, so the check sees the files as they are now. The entry
// budget starts at the set's own limit.
ingest::FileSet read_set(const std::filesystem::path& dir) {
  ingest::FileSet set;
  std::uint64_t budget = set.limits.max_entries;
  set.add_path(dir, budget);
  return set;
}

// The small claim analysed, then the tables changed by `edit` and checked.
Result<std::vector<records::AnalysisResult>, std::string> check_after(
    const std::function<void(Files&)>& edit) {
  ScratchDir dir;
  Files files = small_claim();
  files["IOP.txt"] = "AN|OPER|OPTYPE|DROPID\n1|9904|1|D1\n";
  write_files(dir.path(), files);
  // The analysis must run before the edit, as its results are the state the check compares
  // against.
  std::vector<records::AnalysisResult> results = analyse(dir.path()).results;
  edit(files);
  // Clearing the folder first keeps a table that the edit took out of the map from surviving on
  // disk.
  std::filesystem::remove_all(dir.path());
  write_files(dir.path(), files);
  return check_source_unchanged(read_set(dir.path()), results, {});
}

struct SourceCase {
  // Also used as the test name, so it must be unique and hold only letters and digits.
  std::string name;
  std::function<void(Files&)> edit;
  bool passes;
};

class CheckSourceUnchanged : public ::testing::TestWithParam<SourceCase> {};

TEST_P(CheckSourceUnchanged, RefusesEveryChangeOfTheAnalysedAdmissions) {
  const auto checked = check_after(GetParam().edit);
  if (GetParam().passes) {
    EXPECT_TRUE(checked.ok()) << checked.error();
  } else {
    ASSERT_FALSE(checked.ok());
    // Every kind of change gives the same text; it does not say which table differs.
    EXPECT_EQ(checked.error(), kSourceChangedText);
  }
}

// Order counts as well as content: swapping the two diagnosis rows is refused. An extra admission
// passes, because only the analysed ones are compared.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckSourceUnchanged,
    ::testing::Values(
        SourceCase{"SameTables", [](Files&) {}, true},
        SourceCase{"ChargeAmount", [](Files& f) { f["CHA.txt"] = "HN|AN|DATE|CHRGITEM|AMOUNT\nH1|1|20240108|11|301.00\n"; },
                   false},
        SourceCase{"DiagnosisCode", [](Files& f) { f["IDX.TXT"] = "AN|DIAG|DXTYPE\n1|J18.0|1\n1|A41.9|2\n"; }, false},
        SourceCase{"DiagnosisOrder", [](Files& f) { f["IDX.TXT"] = "AN|DIAG|DXTYPE\n1|A41.9|2\n1|J18.9|1\n"; }, false},
        SourceCase{"AdmissionGone",
                   [](Files& f) { f["IPD.txt"] = "HN|AN|DATEADM|TIMEADM|DATEDSC|TIMEDSC|DISCHS|DISCHT|WARDDSC\n"; },
                   false},
        SourceCase{"ExtraAdmission",
                   [](Files& f) { f["IPD.txt"] += "H1|2|20240201|1000|20240203|1200|1|1|W1\n"; }, true}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return info.param.name; });

TEST(CheckSourceUnchanged, RefreshedRecordsKeepTheAnalysedTreatmentChecks) {
  ScratchDir dir;
  write_files(dir.path(), small_claim());
  std::vector<records::AnalysisResult> results = analyse(dir.path()).results;
  ASSERT_EQ(results.size(), 1u);
  records::SavedTreatmentCheck check;
  check.source_signature = "sig-1";
  // The tables hold no treatment checks, so the refreshed record can only get this one from the
  // analysed result.
  results[0].record.treatment_checks = {check};
  const auto checked = check_source_unchanged(read_set(dir.path()), results, {});
  ASSERT_TRUE(checked.ok()) << checked.error();
  ASSERT_EQ(checked->size(), 1u);
  EXPECT_EQ((*checked)[0].record, results[0].record);
  EXPECT_EQ((*checked)[0].record.treatment_checks.size(), 1u);
}

TEST(CheckSourceReadable, NamesEveryTableThatFailedToLoad) {
  ScratchDir dir;
  Files files = small_claim();
  files["CHA.txt"] = "";  // no header row
  write_files(dir.path(), files);
  const ingest::FileSet set = read_set(dir.path());
  const auto readable = check_source_readable(set);
  ASSERT_FALSE(readable.ok());
  // The message joins a fixed prefix, the table name and the loader's own error.
  EXPECT_EQ(readable.error(), "อ่านข้อมูลส่งออกไม่สำเร็จ: CHA: " + set.errors()[0].second);
  // Even without a result to compare.
  const auto checked = check_source_unchanged(set, {}, {});
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), readable.error());
}

}  // namespace
}  // namespace kavrin::exports
