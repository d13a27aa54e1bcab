// The threads shared by a folder's table reads: every task and every part
// a task posts runs exactly once, a task returns only after all of its
// parts have, and no more threads than the share's ever run at once, even
// when every task posts parts; a read sized by the machine takes the
// processors the process may run on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ingest/internal/parallel.h"
#include "ingest/internal/work_share.h"
#include "platform/first_cpu.h"

namespace kavrin::ingest::internal {
namespace {

TEST(WorkShare, RunsEveryTaskAndPartOnceWithinTheThreadCount) {
  struct Case {
    std::size_t tasks;
    unsigned threads;
    std::size_t parts;  // posted by every task
  };
  for (const Case& c : std::vector<Case>{{1, 1, 5}, {1, 4, 9}, {6, 3, 4}, {16, 8, 8}, {3, 8, 0}, {5, 2, 1}}) {
    std::vector<std::atomic<int>> task_runs(c.tasks);
    std::vector<std::atomic<int>> part_runs(c.tasks * c.parts);
    std::atomic<int> running{0}, most{0};
    std::atomic<bool> early_return{false};
    auto busy = [&] {
      const int now = ++running;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      --running;
    };
    WorkShare::run_tasks(c.tasks, c.threads, [&](std::size_t t, WorkShare& share) {
      ++task_runs[t];
      busy();
      auto part = [&](std::size_t p) {
        ++part_runs[t * c.parts + p];
        busy();
      };
      share.run_parts(c.parts, part);
      for (std::size_t p = 0; p < c.parts; ++p)
        if (part_runs[t * c.parts + p] != 1) early_return = true;
    });
    const std::string name = std::to_string(c.tasks) + " tasks of " + std::to_string(c.parts) + " parts on " +
                             std::to_string(c.threads) + " threads";
    for (const auto& n : task_runs) EXPECT_EQ(n, 1) << name;
    for (const auto& n : part_runs) EXPECT_EQ(n, 1) << name;
    EXPECT_FALSE(early_return) << name;
    EXPECT_LE(most.load(), static_cast<int>(c.threads)) << name;
    EXPECT_GE(most.load(), 1) << name;
  }
}

TEST(WorkShare, FreeThreadsTakeTheLongTasksParts) {
  // One task of many parts among short ones: once the short tasks are done
  // their threads take its parts, so more than one thread works on them.
  std::vector<std::thread::id> part_threads(64);
  WorkShare::run_tasks(4, 4, [&](std::size_t t, WorkShare& share) {
    if (t != 0) return;
    auto part = [&](std::size_t p) {
      part_threads[p] = std::this_thread::get_id();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    share.run_parts(part_threads.size(), part);
  });
  std::vector<std::thread::id> distinct;
  for (const auto& id : part_threads)
    if (std::find(distinct.begin(), distinct.end(), id) == distinct.end()) distinct.push_back(id);
  EXPECT_GT(distinct.size(), 1u);
}

// A read left to size itself (threads 0) takes one thread per processor
// the process may run on, not one per processor of the machine: under
// `taskset -c 0,1` a set is read on two threads. An explicit count stands.
TEST(ReadThreads, FollowTheAffinityMask) {
  for (const int cpus : {1, 2}) {
    testenv::PinnedToFirstCpu pin(cpus);
    if (!pin.pinned()) {
      ASSERT_LT(pin.cpus_before(), static_cast<unsigned>(cpus));
      continue;
    }
    const unsigned sized = thread_count(0);
    const unsigned asked = thread_count(5);
    // Threads started now inherit the mask, as a read's do.
    unsigned in_thread = 0;
    std::thread([&] { in_thread = thread_count(0); }).join();
    ASSERT_TRUE(pin.restore());
    EXPECT_EQ(sized, static_cast<unsigned>(cpus));
    EXPECT_EQ(in_thread, static_cast<unsigned>(cpus));
    EXPECT_EQ(asked, 5u);
  }
}

}  // namespace
}  // namespace kavrin::ingest::internal
