/*
 * Checks that a file is read whole only when it is plain and within a byte cap, and that the
 * per-user folders are picked and created as expected. The tests that touch the disk work in a
 * fresh TempUserEnv folder. The one on folder choice sets variables through ScopedEnv and compares
 * paths without creating them.
 */
#include "platform/plain_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/temp_env.h"
#include "platform/user_dirs.h"

namespace kavrin::platform {
namespace {

using testenv::TempUserEnv;
using testenv::write_file;

// The cap is inclusive: ten bytes pass a cap of 10 and fail one of 9, and an empty file passes a
// cap of 0.
TEST(PlainFile, ReadsWithinCapAndRefusesLargerFiles) {
  TempUserEnv env;
  auto p = env.root() / "f";
  write_file(p, "0123456789");
  auto ok = read_plain_file(p, 10, FollowLinks::No);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "0123456789");
  auto big = read_plain_file(p, 9, FollowLinks::No);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, FsError::Kind::TooLarge);
  auto empty_path = env.root() / "e";
  write_file(empty_path, "");
  EXPECT_EQ(*read_plain_file(empty_path, 0, FollowLinks::No), "");
}

TEST(PlainFile, RoomBeyondTheContentLeavesTheBytesAndLimitsAlone) {
  TempUserEnv env;
  auto p = env.root() / "f";
  const std::string content(4000, 'x');
  write_file(p, content);
  for (unsigned percent : {0u, 25u, 300u}) {
    SCOPED_TRACE(percent);
    auto fd = open_plain_file(p, FollowLinks::No);
    ASSERT_TRUE(fd);
    auto bytes = read_capped(fd->get(), 4000, percent);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(*bytes == content);
    // Room is a percentage of the content: 40 * percent is that share of 4000 bytes, so 25 asks
    // for a capacity of at least 5000 and 300 for 16000.
    EXPECT_GE(bytes->capacity(), 4000 + 40 * percent);
    // A new descriptor starts at offset 0, whatever the first read did to the other one.
    auto small = open_plain_file(p, FollowLinks::No);
    ASSERT_TRUE(small);
    // Extra room must not loosen the cap: 3999 still refuses 4000 bytes at 300 percent.
    auto refused = read_capped(small->get(), 3999, percent);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, FsError::Kind::TooLarge);
  }
}

TEST(PlainFile, RefusesFifoFolderAndLinkWithoutBlocking) {
  TempUserEnv env;
  auto fifo = env.root() / "table.dbf";
  // Nothing opens the fifo for writing, so a plain blocking open for reading would hang the test
  // here instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = read_plain_file(fifo, 100, FollowLinks::Yes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FsError::Kind::NotPlainFile);

  auto dir = env.root() / "d";
  std::filesystem::create_directory(dir);
  r = read_plain_file(dir, 100, FollowLinks::Yes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FsError::Kind::NotPlainFile);

  auto target = env.root() / "real";
  write_file(target, "x");
  auto link = env.root() / "link";
  std::filesystem::create_symlink(target, link);
  r = read_plain_file(link, 100, FollowLinks::No);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FsError::Kind::NotPlainFile);
  EXPECT_EQ(*read_plain_file(link, 100, FollowLinks::Yes), "x");

  r = read_plain_file(env.root() / "missing", 100, FollowLinks::No);
  ASSERT_FALSE(r);
  // A missing file keeps the system's error from the open, so callers can tell it from
  // NotPlainFile.
  EXPECT_EQ(r.error(), FsError::system(FsOp::Open, ENOENT));
}

TEST(UserDirs, BaseFolderFollowsTheEnvironmentInOrder) {
  testenv::ScopedEnv env;
  env.set("LOCALAPPDATA", "/l");
  env.set("XDG_DATA_HOME", "/x");
  env.set("HOME", "/h");
  EXPECT_EQ(user_data_dir(), std::filesystem::path("/l/Kavrin"));
  // A relative value counts as unset, so the choice falls through to XDG_DATA_HOME; further down,
  // HOME = "h" leaves no folder at all.
  env.set("LOCALAPPDATA", "relative");
  EXPECT_EQ(user_data_dir(), std::filesystem::path("/x/Kavrin"));
  env.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(user_data_dir(), std::filesystem::path("/h/.local/share/Kavrin"));
  env.set("HOME", "h");
  EXPECT_EQ(user_data_dir(), std::nullopt);

  env.set("XDG_CONFIG_HOME", "/c");
  EXPECT_EQ(user_config_dir(), std::filesystem::path("/c/kavrin"));
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("HOME", "/h");
  EXPECT_EQ(user_config_dir(), std::filesystem::path("/h/.config/kavrin"));
}

TEST(UserDirs, CreatesMissingFolders0700) {
  TempUserEnv env;
  auto deep = env.root() / "a" / "b" / "c";
  ASSERT_TRUE(create_private_dirs(deep));
  EXPECT_EQ(testenv::mode_of(env.root() / "a"), 0700u);
  EXPECT_EQ(testenv::mode_of(deep), 0700u);
  // Folders that already exist are a success, so the call can be repeated.
  ASSERT_TRUE(create_private_dirs(deep));
  write_file(env.root() / "file", "");
  auto r = create_private_dirs(env.root() / "file" / "sub");
  ASSERT_FALSE(r);
}

}  // namespace
}  // namespace kavrin::platform
