#include "storage/protected_sweep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/temp_env.h"
#include "storage/protected_file_format.h"

namespace kavrin::storage {
namespace {

using testenv::read_file;
using testenv::TempUserEnv;
using testenv::write_file;

class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(sessions_);
    std::filesystem::create_directories(unzipped_);
  }
  bool is_tagged(const std::filesystem::path& p) { return read_file(p).substr(0, 25) == kProtectedTag; }
  void set_mtime(const std::filesystem::path& p, time_t sec) {
    timespec ts[2] = {{0, UTIME_OMIT}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  }

  TempUserEnv env_;
  std::filesystem::path sessions_ = env_.data_dir() / "sessions";
  std::filesystem::path unzipped_ = env_.data_dir() / "unzipped";
};

TEST_F(SweepTest, ProtectsPlainFilesKeepingContentAndWriteTime) {
  write_file(sessions_ / "s1.json", "session one");
  std::filesystem::create_directories(unzipped_ / "a" / "b");
  write_file(unzipped_ / "a" / "b" / "deep.dbf", "deep table");
  write_file(unzipped_ / "top.dbf", "top table");
  set_mtime(sessions_ / "s1.json", 1'500'000'000);
  std::filesystem::create_directories(sessions_ / "sub");
  write_file(sessions_ / "sub" / "ignored.json", "stays plain");

  ASSERT_TRUE(protect_existing_files());
  for (auto p : {sessions_ / "s1.json", unzipped_ / "a" / "b" / "deep.dbf", unzipped_ / "top.dbf"}) {
    EXPECT_TRUE(is_tagged(p)) << p;
  }
  EXPECT_EQ(read_protected_file(sessions_ / "s1.json", kSessionsLimit)->bytes, "session one");
  EXPECT_EQ(read_protected_file(unzipped_ / "a" / "b" / "deep.dbf", kUnzippedLimit)->bytes, "deep table");
  EXPECT_EQ(read_file(sessions_ / "sub" / "ignored.json"), "stays plain");
  struct stat st;
  ASSERT_EQ(::stat((sessions_ / "s1.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);

  // A second sweep rewrites nothing.
  std::string before = read_file(sessions_ / "s1.json");
  ASSERT_TRUE(protect_existing_files());
  EXPECT_EQ(read_file(sessions_ / "s1.json"), before);
}

TEST_F(SweepTest, LockFilesAreSkippedWhateverTheirCase) {
  const char* skipped[] = {".clinical.lock", ".CLINICAL.LOCK", ".clinical.lock. ", ".Clinical.Lock.."};
  for (const char* name : skipped) write_file(sessions_ / name, "");
  write_file(sessions_ / "x.clinical.lock", "not a lock");
  ASSERT_TRUE(protect_existing_files());
  for (const char* name : skipped) EXPECT_EQ(read_file(sessions_ / name), "") << name;
  EXPECT_TRUE(is_tagged(sessions_ / "x.clinical.lock"));
}

TEST_F(SweepTest, LinksAndOversizedFilesFailTheSweep) {
  write_file(env_.root() / "outside", "x");
  std::filesystem::create_symlink(env_.root() / "outside", unzipped_ / "link");
  auto r = protect_existing_files();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ProtectedFileError::refused());
  EXPECT_EQ(read_file(env_.root() / "outside"), "x");
  std::filesystem::remove(unzipped_ / "link");

  std::filesystem::create_directory_symlink(env_.root(), sessions_ / "dirlink");
  EXPECT_EQ(protect_existing_files().error(), ProtectedFileError::refused());
  std::filesystem::remove(sessions_ / "dirlink");
  ASSERT_TRUE(protect_existing_files());

  // An untagged file over its folder's limit fails every sweep.
  std::filesystem::resize_file(env_.root() / "outside", kUnzippedLimit + 1);
  std::filesystem::rename(env_.root() / "outside", unzipped_ / "huge.dbf");
  EXPECT_EQ(protect_existing_files().error(), ProtectedFileError::refused());
  EXPECT_EQ(protect_existing_files().error(), ProtectedFileError::refused());
}

TEST_F(SweepTest, RootThatIsALinkIsRefused) {
  std::filesystem::path real = env_.root() / "real";
  std::filesystem::create_directories(real);
  env_.env().set("LOCALAPPDATA", (env_.root() / "linked").string());
  std::filesystem::create_directories(env_.root() / "linked");
  std::filesystem::create_directory_symlink(real, env_.root() / "linked" / "Kavrin");
  EXPECT_EQ(protect_existing_files().error(), ProtectedFileError::refused());
}

TEST_F(SweepTest, EntryBudgetCoversTheWholeSweep) {
  // Four entries: two files, a subfolder and the file in it.
  write_file(sessions_ / "s.json", "s");
  std::filesystem::create_directories(unzipped_ / "d");
  write_file(unzipped_ / "u.dbf", "u");
  write_file(unzipped_ / "d" / "v.dbf", "v");
  auto r = protect_existing_files(3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ProtectedFileError::refused());
  // Each sweep counts afresh; the lock files the first one made count too.
  EXPECT_FALSE(protect_existing_files(4));
  EXPECT_TRUE(protect_existing_files(7));
  EXPECT_TRUE(is_tagged(unzipped_ / "d" / "v.dbf"));
  EXPECT_TRUE(is_tagged(sessions_ / "s.json"));
}

TEST_F(SweepTest, MissingFoldersSucceed) {
  std::filesystem::remove_all(env_.data_dir());
  EXPECT_TRUE(protect_existing_files());
  env_.env().set("LOCALAPPDATA", (env_.root() / "never").string());
  EXPECT_TRUE(protect_existing_files());
}

}  // namespace
}  // namespace kavrin::storage
