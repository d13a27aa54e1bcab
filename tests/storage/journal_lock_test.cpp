/*
 * Checks that the journal lock and the protected-folder lock keep a second taker waiting, across
 * processes and across threads. The blocking tests share one shape: one party holds the lock, a
 * second thread asks for it and sets an atomic flag once served, and the flag must still be false
 * after 200 ms. Then the lock is given up, by a kill or by release(), and the flag gets 10 seconds
 * to turn true. One more test asks for a lock in a folder that does not exist.
 */
#include "storage/journal_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/temp_env.h"
#include "storage/protected_file.h"

namespace kavrin::storage {
namespace {

using namespace std::chrono_literals;

// Waits up to `limit` for `flag`.
bool eventually(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(JournalLock, KilledHolderProcessReleasesTheLockToTheWaiter) {
  testenv::TempUserEnv env;
  auto run = env.root() / "idk_run";
  std::filesystem::create_directory(run);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto lock = lock_journal(run);
    char c = lock ? '1' : '0';
    (void)!::write(ready[1], &c, 1);
    // The child never leaves this loop, so no destructor gives the lock back; the end of the
    // process has to.
    for (;;) ::pause();
  }
  char c = 0;
  // Blocks until the child has tried for the lock, so the waiter below cannot get there first.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  ::close(ready[0]);
  ::close(ready[1]);

  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    auto lock = lock_journal(run);
    acquired = lock.ok();
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(acquired.load());
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_TRUE(eventually(acquired, 10s));
  waiter.join();
}

TEST(JournalLock, TwoThreadsExcludeEachOther) {
  testenv::TempUserEnv env;
  auto run = env.root() / "idk_run";
  std::filesystem::create_directory(run);
  auto first = lock_journal(run);
  ASSERT_TRUE(first);
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    auto lock = lock_journal(run);
    acquired = lock.ok();
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(acquired.load());
  first->release();
  EXPECT_TRUE(eventually(acquired, 10s));
  waiter.join();
  EXPECT_EQ(testenv::mode_of(run / "journal.lock"), 0600u);
}

TEST(JournalLock, FolderIsNotCreated) {
  testenv::TempUserEnv env;
  auto r = lock_journal(env.root() / "missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), JournalError::SaveFailed);
  EXPECT_FALSE(std::filesystem::exists(env.root() / "missing"));
}

TEST(ProtectedDirLock, SerialisesWritersOfOneFolder) {
  testenv::TempUserEnv env;
  auto file = env.data_dir() / "unzipped" / "a" / "x.dbf";
  // Takes the file's path but locks its parent folder, which the call also creates.
  auto first = lock_protected_dir(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(testenv::mode_of(file.parent_path()), 0700u);
  std::atomic<bool> written{false};
  std::thread writer([&] { written = write_protected_file_locked(file, "bytes", 100).ok(); });
  std::this_thread::sleep_for(200ms);
  // The writer needs the same folder lock, so it waits even though the target file does not exist
  // yet.
  EXPECT_FALSE(written.load());
  first->release();
  EXPECT_TRUE(eventually(written, 10s));
  writer.join();
}

}  // namespace
}  // namespace kavrin::storage
