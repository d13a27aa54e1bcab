// Running independent pieces of work on several threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cpu_count.h"

namespace kavrin::ingest::internal {

// The thread count `threads` asks for: 0 means one per processor the
// process may run on (its affinity mask: taskset, a container's cpuset),
// not one per processor of the machine.
inline unsigned thread_count(unsigned threads) { return threads != 0 ? threads : platform::usable_cpus(); }

// Runs `work(i)` for i in [0, count) on up to `threads` threads (the calling
// thread among them), each taking the next undone index; returns when all
// are done. `work` must not throw.
template <class Work>
void run_indexed(std::size_t count, unsigned threads, Work&& work) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  auto loop = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
  };
  const std::size_t helpers = std::min<std::size_t>(count, std::max(1u, threads)) - 1;
  std::vector<std::jthread> others;
  others.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) others.emplace_back(loop);
  loop();
}

// run_indexed for work that may throw: every index still runs (a throwing
// one ends early), then the first exception caught is thrown again on the
// calling thread, where a one-thread caller would have seen it.
template <class Work>
void run_indexed_rethrowing(std::size_t count, unsigned threads, Work&& work) {
  std::mutex mutex;
  std::exception_ptr failure;
  run_indexed(count, threads, [&](std::size_t i) {
    try {
      work(i);
    } catch (...) {
      const std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
}

// Consecutive ranges that cover [0, count): as many as `threads` threads
// can share out evenly (a few per thread, so that a slow range does not hold
// the others up), none shorter than `min_size` unless it is the only one.
struct Ranges {
  std::size_t count = 0;
  std::size_t parts = 0;
  Ranges(std::size_t count, unsigned threads, std::size_t min_size) : count(count) {
    const std::size_t by_size = count / std::max<std::size_t>(min_size, 1);
    const std::size_t wanted = threads <= 1 ? 1 : std::size_t{4} * threads;
    parts = std::max<std::size_t>(1, std::min(wanted, by_size));
  }
  std::size_t begin(std::size_t part) const { return count * part / parts; }
  std::size_t end(std::size_t part) const { return count * (part + 1) / parts; }
};

}  // namespace kavrin::ingest::internal
