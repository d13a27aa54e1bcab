/*
 * Exercises the lookup of work left by an earlier run: interrupted-run markers, a saved session
 * file, and the task that sends the lookup's report through a channel. The fixture writes one
 * source file in a temporary user folder, and its fingerprint ties marker files to this data set.
 * Tests plant sound or damaged files on disk, call the lookup with a generation and a mock flag,
 * and read the report. Cases that share a fixture clear the marker folder first, since a marker
 * left behind would decide the next result.
 */
#include "app/saved_work.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/app_testutil.h"
#include "ingest/source_fingerprint.h"
#include "platform/data_protection.h"
#include "platform/temp_env.h"
#include "sessions/session_store.h"
#include "storage/protected_file_format.h"
#include "storage/dpapi_transform.h"
#include "storage/interrupted_marker.h"
#include "storage/journal_file_format.h"

namespace kavrin::app {
namespace {

class SavedWorkTest : public ::testing::Test {
 protected:
  // The source file has to exist before it is fingerprinted, because the result is dereferenced
  // without a check.
  void SetUp() override {
    sources = {{"IPD", env.root() / "IPD.txt"}};
    testenv::write_file(sources["IPD"], "AN|HN\nA1|H1\n");
    fingerprint = *ingest::fingerprint_source_files(sources);
  }

  std::filesystem::path markers() const { return env.data_dir() / "request-journals" / "interrupted"; }

  // A failed ASSERT here returns from this helper only; the calling test goes on and fails later
  // at its own checks.
  void marker(const std::string& key, std::int64_t started_at) {
    ASSERT_TRUE(storage::write_interrupted_marker(fingerprint, key, started_at));
  }

  // A marker file of this data set with the given plain content, protected.
  void raw_marker(const std::string& key, const std::string& content) {
    std::filesystem::create_directories(markers());
    // The content is sealed properly, so a failing case points to what is inside the marker and
    // not to its protection.
    auto blob = storage::dpapi_transform(content, storage::ProtectDirection::Protect, storage::kJournalProtectionCap);
    ASSERT_TRUE(blob);
    testenv::write_file(markers() / (fingerprint + "-" + key + ".bin"), *blob);
  }

  // Declared first, so it is destroyed last and its folder outlives the other members.
  testenv::TempUserEnv env;
  SourceMap sources;
  std::string fingerprint;
};

// Valid identifiers; B is the larger.
const std::string kKeyA = "idk_0" + std::string(25, 'a');
// Differs from kKeyA only in its filler letter, so it sorts after it and decides a tie between
// equal start times.
const std::string kKeyB = "idk_0" + std::string(25, 'b');
constexpr std::string_view kDamaged = "อ่านสถานะงานเดิมไม่สำเร็จ: ข้อมูลงานในเครื่องเสียหาย";

TEST_F(SavedWorkTest, NoMarkerFolderMeansNoInterruptedRun) {
  const SavedWorkReport report = find_saved_work(sources, 7, false);
  EXPECT_EQ(report.generation, 7u);
  EXPECT_FALSE(report.interrupted.has_value());
  EXPECT_FALSE(report.error.has_value());
  EXPECT_FALSE(report.has_saved_session);
}

TEST_F(SavedWorkTest, TheNewestValidMarkerWins) {
  struct Case {
    std::int64_t a_started, b_started;
    std::string expected;
  };
  // The later start wins whichever key has it: 2000 against 1000 gives A, 1000 against 4600 gives
  // B. At 3000 each, the larger key B is taken.
  for (const Case& c : std::vector<Case>{{2000, 1000, kKeyA}, {1000, 4600, kKeyB}, {3000, 3000, kKeyB}}) {
    std::filesystem::remove_all(markers());
    marker(kKeyA, c.a_started);
    marker(kKeyB, c.b_started);
    // Markers of another data set and other files are ignored.
    testenv::write_file(markers() / (std::string(64, '0') + "-" + kKeyA + ".bin"), "x");
    // The content "x" is no valid marker, so the missing error below shows that both stray files
    // are skipped by name and not read.
    testenv::write_file(markers() / "notes.txt", "x");
    const SavedWorkReport report = find_saved_work(sources, 1, false);
    ASSERT_TRUE(report.interrupted.has_value());
    EXPECT_EQ(report.interrupted->second, c.expected);
    EXPECT_FALSE(report.error.has_value());
  }
}

TEST_F(SavedWorkTest, DamagedMarkersGiveTheErrorAndNoInterruptedRun) {
  struct Case {
    std::string name;
    std::function<void()> make;
  };
  const std::vector<Case> cases{
      {"empty identifier", [&] { raw_marker("", "{}"); }},
      {"unreadable json", [&] { raw_marker(kKeyA, "{\"creation_key\":"); }},
      {"extra key", [&] { raw_marker(kKeyA, "{\"creation_key\":\"" + kKeyA + "\",\"started_at\":5,\"x\":1}"); }},
      {"started at zero", [&] { raw_marker(kKeyA, "{\"creation_key\":\"" + kKeyA + "\",\"started_at\":0}"); }},
      {"other key inside", [&] { raw_marker(kKeyA, "{\"creation_key\":\"" + kKeyB + "\",\"started_at\":5}"); }},
      {"16385 bytes", [&] {
         std::filesystem::create_directories(markers());
         // 16,385 bytes is 16 KiB plus one. The file is written directly, without the sealing that
         // raw_marker does.
         testenv::write_file(markers() / (fingerprint + "-" + kKeyA + ".bin"), std::string(16'385, 'x'));
       }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(markers());
    marker(kKeyB, 100);  // a valid marker does not survive the error
    c.make();
    const SavedWorkReport report = find_saved_work(sources, 1, false);
    EXPECT_EQ(report.error, std::string(kDamaged)) << c.name;
    EXPECT_FALSE(report.interrupted.has_value()) << c.name;
  }
  std::filesystem::remove_all(markers());
  raw_marker(kKeyA, "[\"" + kKeyA + "\",9]");  // the array form reads too
  EXPECT_EQ(find_saved_work(sources, 1, false).interrupted->second, kKeyA);
}

TEST_F(SavedWorkTest, MockModeReportsOnlyTheSavedSession) {
  // The marker is valid, so only the mock flag can explain why no interrupted run is reported.
  marker(kKeyA, 100);
  const SavedWorkReport report = find_saved_work(sources, 1, true);
  EXPECT_FALSE(report.interrupted.has_value());
  EXPECT_FALSE(report.error.has_value());
}

// A saved session that no longer opens because the protection key was
// replaced after it was written is said as such; one that is damaged reads
// as no session, as before.
TEST_F(SavedWorkTest, ASessionOfAReplacedKeyIsToldFromADamagedOne) {
  const std::filesystem::path session =
      env.data_dir() / "sessions" / sessions::session_file_name(sessions::dataset_key_of(sources));
  std::filesystem::create_directories(session.parent_path());
  // The tag gives the file its protected form, but the text after it is not sealed data, so the
  // session cannot be opened in any of the cases.
  testenv::write_file(session, std::string(storage::kProtectedTag) + "sealed under another key");
  struct stat st;
  // The file's own modification time is the reference. Ten seconds to either side keeps the cases
  // clear of rounding to whole seconds.
  ASSERT_EQ(::stat(session.c_str(), &st), 0);
  const std::string fingerprint_of_key(32, 'a');
  const struct {
    const char* name;
    std::optional<std::int64_t> replaced_at;
    std::optional<std::string> error;
  } cases[] = {
      {"no replacement", std::nullopt, std::nullopt},
      {"replaced before it was written", st.st_mtim.tv_sec - 10, std::nullopt},
      {"replaced after it was written", st.st_mtim.tv_sec + 10, std::string(kOldKeySessionText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::write_key_record({fingerprint_of_key, c.replaced_at}));
    // Mock mode leaves the markers out, so an error here can come only from the session.
    const SavedWorkReport report = find_saved_work(sources, 1, true);
    EXPECT_FALSE(report.has_saved_session);
    EXPECT_EQ(report.error, c.error);
  }
}

// Has the parameters and result of find_saved_work, so the task can be given it in place of the
// real lookup.
SavedWorkReport throwing_lookup(const SourceMap&, std::uint64_t, bool) { throw std::runtime_error("boom"); }

TEST_F(SavedWorkTest, AFaultGivesOnlyTheBareError) {
  auto [tx, rx] = analysis::make_channel<SavedWorkReport>();
  // The exception must not leave the task. It becomes a report that keeps generation 3 and carries
  // neither "boom" nor the cause that follows the colon in kDamaged.
  find_saved_work_task(std::move(tx), nullptr, sources, 3, false, &throwing_lookup);
  auto report = rx.recv();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->error, std::string("อ่านสถานะงานเดิมไม่สำเร็จ"));
  EXPECT_EQ(report->generation, 3u);
  EXPECT_FALSE(report->saved_at.has_value());
  EXPECT_FALSE(report->interrupted.has_value());
  EXPECT_FALSE(report->has_saved_session);
}

}  // namespace
}  // namespace kavrin::app
