/*
 * Checks the small protected files that mark a run as interrupted, one for each pair of dataset
 * key and run id, kept in request-journals/interrupted under the user's data folder. The name is
 * built from the key in lower case and the run id, so writing again replaces the marker, and
 * clearing needs only the same pair. Arguments are checked before the disk is touched, and a
 * failed replacement keeps the earlier marker. Tests that write use TempUserEnv for user folders
 * of their own.
 */
#include "storage/interrupted_marker.h"

#include <gtest/gtest.h>

#include "platform/faulty_file_system.h"
#include "platform/temp_env.h"
#include "storage/dpapi_transform.h"
#include "storage/journal_file_format.h"

namespace kavrin::storage {
namespace {

using testenv::list_names;
using testenv::read_file;
using testenv::TempUserEnv;

// 64 hex digits, half of them letters, so that the letter-case test has something to change.
const std::string kKey = std::string(32, 'a') + std::string(32, '0');
const std::string kRun = "idk_" + std::string(26, '1');

TEST(DatasetKey, ExactlySixtyFourHexDigits) {
  EXPECT_TRUE(check_dataset_key(kKey));
  EXPECT_TRUE(check_dataset_key(std::string(64, 'F')));
  // One digit short, one too many, the right length with a last character that is not hex, and
  // empty.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                                 std::string()}) {
    auto r = check_dataset_key(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), JournalError::Invalid);
  }
}

TEST(InterruptedMarker, WritesProtectedJsonUnderItsName) {
  TempUserEnv env;
  ASSERT_TRUE(write_interrupted_marker(kKey, kRun, 1'700'000'000));
  auto dir = env.data_dir() / "request-journals" / "interrupted";
  EXPECT_EQ(list_names(dir), (std::set<std::string>{kKey + "-" + kRun + ".bin"}));
  EXPECT_EQ(testenv::mode_of(dir), 0700u);
  EXPECT_EQ(testenv::mode_of(dir / (kKey + "-" + kRun + ".bin")), 0600u);
  std::string blob = read_file(dir / (kKey + "-" + kRun + ".bin"));
  auto plain = dpapi_transform(blob, ProtectDirection::Unprotect, kJournalProtectionCap);
  ASSERT_TRUE(plain);
  // Compared as exact text: member order and the lack of spaces are part of the stored form.
  EXPECT_EQ(*plain, "{\"creation_key\":\"" + kRun + "\",\"started_at\":1700000000}");
  // Written again: replaced, still one file.
  ASSERT_TRUE(write_interrupted_marker(kKey, kRun, 1'700'000'001));
  EXPECT_EQ(list_names(dir).size(), 1u);
}

TEST(InterruptedMarker, NameDoesNotDependOnLetterCase) {
  TempUserEnv env;
  std::string upper = std::string(32, 'A') + std::string(32, '0');
  ASSERT_TRUE(write_interrupted_marker(upper, kRun, 5));
  ASSERT_TRUE(write_interrupted_marker(kKey, kRun, 6));
  auto dir = env.data_dir() / "request-journals" / "interrupted";
  EXPECT_EQ(list_names(dir), (std::set<std::string>{kKey + "-" + kRun + ".bin"}));
  ASSERT_TRUE(clear_interrupted_marker(upper, kRun));
  EXPECT_TRUE(list_names(dir).empty());
}

TEST(InterruptedMarker, RefusalsWriteNothing) {
  TempUserEnv env;
  struct Case {
    std::string key;
    std::string run;
    std::int64_t started;
  };
  // Each row breaks one argument: the start time must be above zero, the run must be an idk_
  // identifier with 26 characters after the prefix, and the key needs 64 digits. The ref_ row is a
  // sound identifier of the wrong kind.
  const Case cases[] = {
      {kKey, kRun, 0},
      {kKey, kRun, -5},
      {kKey, "ref_" + std::string(26, '1'), 5},
      {kKey, "idk_" + std::string(25, '1'), 5},
      {std::string(63, 'a'), kRun, 5},
  };
  for (const Case& c : cases) {
    auto r = write_interrupted_marker(c.key, c.run, c.started);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), JournalError::Invalid);
  }
  // Not even the folder appears, so the refusal comes before a directory is created.
  EXPECT_FALSE(std::filesystem::exists(env.data_dir()));
}

TEST(InterruptedMarker, ClearRemovesOnlyItsOwnMarker) {
  TempUserEnv env;
  const std::string other_run = "idk_" + std::string(26, '2');
  EXPECT_TRUE(clear_interrupted_marker(kKey, kRun));  // never written
  ASSERT_TRUE(write_interrupted_marker(kKey, kRun, 5));
  ASSERT_TRUE(write_interrupted_marker(kKey, other_run, 5));
  ASSERT_TRUE(clear_interrupted_marker(kKey, kRun));
  auto dir = env.data_dir() / "request-journals" / "interrupted";
  EXPECT_EQ(list_names(dir), (std::set<std::string>{kKey + "-" + other_run + ".bin"}));
  EXPECT_EQ(clear_interrupted_marker(kKey, "bad").error(), JournalError::Invalid);
}

TEST(InterruptedMarker, NoPerUserFolderIsStoreUnavailable) {
  testenv::ScopedEnv env;
  env.set("LOCALAPPDATA", std::nullopt);
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(write_interrupted_marker(kKey, kRun, 5).error(), JournalError::StoreUnavailable);
  EXPECT_EQ(clear_interrupted_marker(kKey, kRun).error(), JournalError::StoreUnavailable);
}

TEST(InterruptedMarker, FailedWriteLeavesNoTemporary) {
  TempUserEnv env;
  ASSERT_TRUE(write_interrupted_marker(kKey, kRun, 5));
  auto dir = env.data_dir() / "request-journals" / "interrupted";
  std::string before = read_file(dir / (kKey + "-" + kRun + ".bin"));
  using Op = platform::FaultyFileSystem::Op;
  for (Op op : {Op::Write, Op::Fsync, Op::Rename}) {
    platform::FaultyFileSystem fs;
    // The first call of this kind fails. The attempt carries 6 where the stored marker has 5, so
    // an overwrite would show in the bytes, and the count of names would show a leftover
    // temporary.
    fs.fail_at(op, 1);
    EXPECT_EQ(write_interrupted_marker(kKey, kRun, 6, fs).error(), JournalError::SaveFailed);
    EXPECT_EQ(read_file(dir / (kKey + "-" + kRun + ".bin")), before);
    EXPECT_EQ(list_names(dir).size(), 1u);
  }
}

}  // namespace
}  // namespace kavrin::storage
