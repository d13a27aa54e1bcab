/*
 * Replaces files by way of a temporary file, so that a failed write leaves the old content whole.
 * The order is write, fsync of the file, rename over the target, fsync of the folder.
 * FaultyFileSystem counts these calls and can fail the n-th of a kind with a chosen errno, which
 * lets the tests stop a replacement at each step. The same work is also tested in separate steps,
 * write_file_unsynced, sync and rename_into_place, and so is a move that refuses to overwrite.
 */
#include "platform/durable_file.h"

#include <gtest/gtest.h>

#include "platform/faulty_file_system.h"
#include "platform/temp_env.h"

namespace kavrin::platform {
namespace {

using testenv::list_names;
using testenv::mode_of;
using testenv::read_file;
using testenv::TempUserEnv;
using testenv::write_file;

TEST(DurableFile, WritesNewFile0600AndLeavesNoTemporary) {
  TempUserEnv env;
  auto target = env.root() / "table.dbf";
  ASSERT_TRUE(write_file_durably(target, "new bytes"));
  EXPECT_EQ(read_file(target), "new bytes");
  EXPECT_EQ(mode_of(target), 0600u);
  // The whole folder is listed, so a temporary file left under whatever name would show.
  EXPECT_EQ(list_names(env.root()), (std::set<std::string>{"table.dbf"}));
}

TEST(DurableFile, ReplacesExistingFile) {
  TempUserEnv env;
  auto target = env.root() / "t";
  write_file(target, "old");
  ASSERT_TRUE(write_file_durably(target, "new"));
  EXPECT_EQ(read_file(target), "new");
}

TEST(DurableFile, MissingFolderFailsAndCreatesNothing) {
  TempUserEnv env;
  auto r = write_file_durably(env.root() / "missing" / "t", "x");
  ASSERT_FALSE(r);
  // The write makes no folders of its own; it stops at the first open.
  EXPECT_EQ(r.error(), FsError::system(FsOp::Open, ENOENT));
  EXPECT_FALSE(std::filesystem::exists(env.root() / "missing"));
}

TEST(DurableFile, ExclusiveTemporaryNeverReusesALeftover) {
  TempUserEnv env;
  auto target = env.root() / "t";
  write_file(env.root() / "t.tmp", "leftover");
  DurableWriteOptions options;
  // A fixed temporary name can meet a leftover of an earlier run. Unless told otherwise the file
  // is created exclusively, so the leftover gives EEXIST and keeps its bytes.
  options.temp_path = env.root() / "t.tmp";
  auto r = write_file_durably(real_file_system(), target, "x", options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EEXIST);
  EXPECT_EQ(read_file(env.root() / "t.tmp"), "leftover");
  // Truncate takes the leftover over; the rename then moves it onto the target, so its name is
  // gone afterwards.
  options.temp_creation = CreateMode::Truncate;
  ASSERT_TRUE(write_file_durably(real_file_system(), target, "x", options));
  EXPECT_EQ(read_file(target), "x");
  EXPECT_FALSE(std::filesystem::exists(env.root() / "t.tmp"));
}

// Fails each write, fsync and rename of one replacement in turn: before the
// rename the old file must survive untouched with no temporary file; a
// failed folder fsync after the rename is reported and leaves the new file.
TEST(DurableFile, FailureAtEveryStepKeepsOldFileAndRemovesTemporary) {
  TempUserEnv env;
  auto target = env.root() / "t";
  const std::string old_content = "old content";
  const std::string new_content(100000, 'n');
  // Pieces of 10 and 99,990 bytes, each written by a call of its own, so a failure can fall
  // between them. They are views into new_content, which must outlive them.
  std::array<std::string_view, 2> pieces{std::string_view(new_content).substr(0, 10),
                                         std::string_view(new_content).substr(10)};
  // A clean run first counts the calls, so the cases below cover each of them: 2 writes, 2 fsyncs
  // and 1 rename make 5 cases.
  FaultyFileSystem counter;
  write_file(target, old_content);
  ASSERT_TRUE(write_file_durably(counter, target, pieces));
  const int writes = counter.count(FaultyFileSystem::Op::Write);
  const int fsyncs = counter.count(FaultyFileSystem::Op::Fsync);
  const int renames = counter.count(FaultyFileSystem::Op::Rename);
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(fsyncs, 2);  // the file, then the folder
  EXPECT_EQ(renames, 1);

  struct Case {
    FaultyFileSystem::Op op;
    int n;
  };
  std::vector<Case> cases;
  for (int i = 1; i <= writes; ++i) cases.push_back({FaultyFileSystem::Op::Write, i});
  for (int i = 1; i <= fsyncs; ++i) cases.push_back({FaultyFileSystem::Op::Fsync, i});
  for (int i = 1; i <= renames; ++i) cases.push_back({FaultyFileSystem::Op::Rename, i});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "op " << int(c.op) << " n " << c.n);
    // Puts the old content back, since the case of the failed folder fsync leaves the new one.
    write_file(target, old_content);
    FaultyFileSystem fs;
    fs.fail_at(c.op, c.n, ENOSPC);
    auto r = write_file_durably(fs, target, pieces);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENOSPC);
    // The second fsync is the folder's and comes after the rename: the call reports failure
    // although the new file is already in place.
    bool after_rename = c.op == FaultyFileSystem::Op::Fsync && c.n == 2;
    EXPECT_EQ(read_file(target), after_rename ? new_content : old_content);
    EXPECT_EQ(list_names(env.root()), (std::set<std::string>{"t"}));
  }
}

// Files written unsynced, as a batch of them is: one dropped before its
// sync, or whose sync fails, leaves nothing behind; a synced one is moved
// into place by rename_into_place without the folder's sync, which is the
// caller's.
TEST(DurableFile, AnUnsyncedFileIsRemovedUnlessSyncedAndMovedIntoPlace) {
  TempUserEnv env;
  const std::string content = "new bytes";
  std::array<std::string_view, 1> pieces{content};
  {
    auto written = write_file_unsynced(real_file_system(), env.root() / "dropped", pieces);
    ASSERT_TRUE(written);
    // Only the number of files is checked: the bytes are on disk, but not yet known to be under
    // the target's name.
    EXPECT_EQ(list_names(env.root()).size(), 1u);
  }
  EXPECT_TRUE(list_names(env.root()).empty());

  FaultyFileSystem fs;
  fs.fail_at(FaultyFileSystem::Op::Fsync, 1, ENOSPC);
  auto failing = write_file_unsynced(fs, env.root() / "failed", pieces);
  // Writing succeeds even though the fsync is set to fail; the error comes out only at sync().
  ASSERT_TRUE(failing);
  auto not_synced = failing->sync();
  ASSERT_FALSE(not_synced);
  EXPECT_EQ(not_synced.error().code, ENOSPC);
  // The object is still alive here, so it was the failed sync that removed the file, not the
  // destructor.
  EXPECT_TRUE(list_names(env.root()).empty());

  // Starts the counts afresh, so the single fsync expected below is this file's alone.
  fs.reset();
  auto written = write_file_unsynced(fs, env.root() / "kept", pieces);
  ASSERT_TRUE(written);
  auto staged = written->sync();
  ASSERT_TRUE(staged);
  ASSERT_TRUE(staged->rename_into_place());
  EXPECT_EQ(read_file(env.root() / "kept"), content);
  EXPECT_EQ(list_names(env.root()), (std::set<std::string>{"kept"}));
  EXPECT_EQ(fs.count(FaultyFileSystem::Op::Fsync), 1);  // the file's only
  // The file has already been moved, so a second call has nothing to rename and must fail.
  EXPECT_FALSE(staged->rename_into_place());
}

TEST(DurableFile, MoveNoReplaceRefusesExistingTarget) {
  TempUserEnv env;
  write_file(env.root() / "a", "a");
  write_file(env.root() / "b", "b");
  auto r = move_no_replace(real_file_system(), env.root() / "a", env.root() / "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EEXIST);
  // A refused move leaves both files as they were, source included.
  EXPECT_EQ(read_file(env.root() / "a"), "a");
  EXPECT_EQ(read_file(env.root() / "b"), "b");
  ASSERT_TRUE(move_no_replace(real_file_system(), env.root() / "a", env.root() / "c"));
  EXPECT_EQ(read_file(env.root() / "c"), "a");
  EXPECT_FALSE(std::filesystem::exists(env.root() / "a"));
}

// The move is durable only once its folder is synced: a failed sync is
// reported, although the move itself has happened, and a clean move syncs
// the folder exactly once.
TEST(DurableFile, MoveNoReplaceSyncsTheFolderAndReportsAFailedSync) {
  TempUserEnv env;
  write_file(env.root() / "a", "a");
  FaultyFileSystem fs;
  // A move writes no file data, so its first fsync is the folder's.
  fs.fail_at(FaultyFileSystem::Op::Fsync, 1, EIO);
  auto r = move_no_replace(fs, env.root() / "a", env.root() / "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), FsError::system(FsOp::FsyncDir, EIO));
  // A failure therefore does not mean the file is still at its old name: a caller that tried again
  // from "a" would find nothing there.
  EXPECT_EQ(read_file(env.root() / "b"), "a");

  FaultyFileSystem counter;
  ASSERT_TRUE(move_no_replace(counter, env.root() / "b", env.root() / "c"));
  EXPECT_EQ(counter.count(FaultyFileSystem::Op::Fsync), 1);
  EXPECT_EQ(counter.count(FaultyFileSystem::Op::Rename), 1);
}

TEST(DurableFile, SetsGivenWriteTime) {
  TempUserEnv env;
  auto target = env.root() / "t";
  DurableWriteOptions options;
  // Only the write time is given. Its 123 nanoseconds show that the fraction of a second is kept,
  // and that the time set survives the rename.
  options.times = FileTimes{std::nullopt, timespec{1'000'000'000, 123}};
  ASSERT_TRUE(write_file_durably(real_file_system(), target, "x", options));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123);
}

}  // namespace
}  // namespace kavrin::platform
