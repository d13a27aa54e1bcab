/*
 * Takes exclusive locks in two ways: lock_file_exclusive waits for a lock file that it creates,
 * and try_lock_folder locks a folder and answers at once. A second thread plays the rival, since a
 * lock that belonged to the whole process would let it in.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/temp_env.h"

namespace kavrin::platform {
namespace {

using namespace std::chrono_literals;

TEST(FileLock, TwoThreadsOfOneProcessExcludeEachOther) {
  testenv::TempUserEnv env;
  auto path = env.root() / "x.lock";
  auto first = lock_file_exclusive(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(testenv::mode_of(path), 0600u);
  std::atomic<bool> got{false};
  std::thread other([&] {
    auto second = lock_file_exclusive(path);
    got = second.ok();
  });
  // Gives the other thread time to reach the lock. If it is slower than that, the check below
  // still passes, so a busy machine cannot fail the test.
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(got.load());
  // Must come before the join, which would otherwise wait for ever on the blocked thread.
  first->release();
  other.join();
  EXPECT_TRUE(got.load());
  // The lock file stays.
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(FolderLock, TriedWithoutWaitingItRefusesASecondHolderOfThisProcessToo) {
  testenv::TempUserEnv env;
  const auto folder = env.root() / "run";
  std::filesystem::create_directory(folder);
  auto first = try_lock_folder(folder);
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  // Stays empty if the attempt itself fails, so false means exactly that the lock was held.
  std::optional<bool> other_got;
  std::thread other([&] {
    auto second = try_lock_folder(folder);
    if (second) other_got = second->has_value();
  });
  other.join();
  EXPECT_EQ(other_got, std::optional<bool>(false));
  (*first)->release();
  auto again = try_lock_folder(folder);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
  // Locking leaves no file in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  auto missing = try_lock_folder(env.root() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), FsError::system(FsOp::Open, ENOENT));
}

TEST(FileLock, MissingFolderFails) {
  testenv::TempUserEnv env;
  auto r = lock_file_exclusive(env.root() / "missing" / "x.lock");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), FsError::system(FsOp::Open, ENOENT));
}

}  // namespace
}  // namespace kavrin::platform
