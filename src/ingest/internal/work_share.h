// One set of threads for all the reads of a folder's tables.
//
// A folder's tables were read each on a thread of its own, and each large
// table then split into parts on as many threads again: up to the thread
// count squared at once. On a virtual machine the extra threads cost more
// than they gave (their first touches of memory and page tables contend in
// the kernel, and the CPU time of a set read tripled). Here a fixed number
// of threads takes the tables, largest first; a table split into parts
// posts them, and every thread that has no table left takes posted parts,
// so the threads finish together and never outnumber the share.
//
// Thread-safety: every member may be called from any thread of the share.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace kavrin::ingest::internal {

class WorkShare {
 public:
  // Runs `task(i)` for i in [0, count) on up to `threads` threads (the
  // calling thread among them), each taking the next task not yet taken;
  // a thread with no task left takes the parts the running tasks post
  // (run_parts), until every task has returned. `task` must not throw.
  template <class Task>
  static void run_tasks(std::size_t count, unsigned threads, Task&& task) {
    if (count == 0) return;
    WorkShare share;
    share.tasks_left_ = count;
    std::size_t next = 0;
    auto loop = [&] {
      for (;;) {
        std::size_t i;
        {
          const std::lock_guard lock(share.mutex_);
          if (next >= count) break;
          i = next++;
        }
        task(i, share);
        {
          const std::lock_guard lock(share.mutex_);
          --share.tasks_left_;
        }
        share.changed_.notify_all();
      }
      share.help_until([&] { return share.tasks_left_ == 0; });
    };
    const std::size_t helpers = std::min<std::size_t>(count, std::max(1u, threads)) - 1;
    std::vector<std::jthread> others;
    others.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) others.emplace_back(loop);
    loop();
  }

  // Runs `work(i)` for i in [0, count): on the calling thread and on any
  // thread of the share that is free meanwhile; returns when every call
  // has returned. `work` must not throw.
  template <class Work>
  void run_parts(std::size_t count, Work& work) {
    if (count == 0) return;
    Job job{count, 0, 0, [](void* context, std::size_t i) { (*static_cast<Work*>(context))(i); }, &work};
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(&job);
    }
    changed_.notify_all();
    // The posting thread takes its own parts first, then helps elsewhere
    // while the last of its parts finish.
    for (;;) {
      std::size_t i;
      {
        const std::lock_guard lock(mutex_);
        if (job.next >= job.count) break;
        i = job.next++;
        if (job.next == job.count) withdraw(&job);
      }
      job.call(job.context, i);
      finish(job);
    }
    help_until([&] { return job.done == job.count; });
  }

 private:
  struct Job {
    std::size_t count;
    std::size_t next;  // the first part not yet taken
    std::size_t done;  // parts that have returned
    void (*call)(void*, std::size_t);
    void* context;
  };

  WorkShare() = default;

  // Requires: the lock is held.
  void withdraw(const Job* job) { jobs_.erase(std::find(jobs_.begin(), jobs_.end(), job)); }

  void finish(Job& job) {
    {
      const std::lock_guard lock(mutex_);
      ++job.done;
    }
    changed_.notify_all();
  }

  // Runs posted parts until `finished()` (read under the lock) holds.
  template <class Finished>
  void help_until(Finished&& finished) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (finished()) return;
      if (jobs_.empty()) {
        changed_.wait(lock);
        continue;
      }
      Job& job = *jobs_.front();
      const std::size_t i = job.next++;
      if (job.next == job.count) withdraw(&job);
      lock.unlock();
      job.call(job.context, i);
      finish(job);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  // Jobs with parts not yet taken, in the order they were posted.
  std::vector<Job*> jobs_;
  std::size_t tasks_left_ = 0;
};

}  // namespace kavrin::ingest::internal
