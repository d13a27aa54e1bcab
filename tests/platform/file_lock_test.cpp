#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(got.load());
  first->release();
  other.join();
  EXPECT_TRUE(got.load());
  // The lock file stays.
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(FileLock, MissingFolderFails) {
  testenv::TempUserEnv env;
  auto r = lock_file_exclusive(env.root() / "missing" / "x.lock");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), FsError::system(FsOp::Open, ENOENT));
}

}  // namespace
}  // namespace kavrin::platform
