// Running independent pieces of work on several threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace kavrin::ingest::internal {

// The thread count `threads` asks for: 0 means one per hardware thread.
inline unsigned thread_count(unsigned threads) {
  return threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
}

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

}  // namespace kavrin::ingest::internal
