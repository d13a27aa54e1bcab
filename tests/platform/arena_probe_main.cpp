// platform_arena_probe: the child of the tests of the allocator's heap cap.
//
//   [<threads>]   (default 64)
//
// Does first what the program's main does first
// (platform::limit_allocator_arenas), then lets <threads> threads each
// allocate a block and hold it until all of them hold one, and prints, on
// one line,
//
//   cap <the limit set, 0 for none> usable <usable_cpus()> heaps <n>
//
// where n is the number of heaps glibc reports (malloc_info) while they all
// hold their blocks; -1 when it cannot tell. The test runs it under the
// affinity mask and environment of each case: the cap is fixed once per
// process, before the first thread.
#include <stdio.h>

#include <cstdlib>
#include <cstring>
#include <latch>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/allocator_arenas.h"
#include "platform/cpu_count.h"
#include "platform/glibc_allocator.h"

namespace {

// One <heap nr="..."> element per heap in malloc_info's report.
int heap_count() {
#ifdef KAVRIN_GLIBC_ALLOCATOR
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  if (out == nullptr) return -1;
  const bool reported = ::malloc_info(0, out) == 0;
  std::fclose(out);
  int count = -1;
  if (reported) {
    count = 0;
    const std::string_view report(text, size);
    for (std::size_t at = report.find("<heap nr="); at != std::string_view::npos; at = report.find("<heap nr=", at + 1))
      ++count;
  }
  std::free(text);
  return count;
#else
  return -1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned cap = kavrin::platform::limit_allocator_arenas();
  const int threads = argc > 1 ? std::atoi(argv[1]) : 64;
  if (threads < 1) return 2;
  // A thread's first block takes it a heap of its own while there are fewer
  // than the limit, else a shared one; a heap of a thread that ended goes to
  // the next thread, hence all of them hold theirs at once.
  std::latch holding(threads);
  std::latch release(1);
  // The blocks outlive their threads, so that no compiler drops them.
  std::vector<void*> blocks(static_cast<std::size_t>(threads), nullptr);
  std::vector<std::thread> burst;
  burst.reserve(blocks.size());
  for (void*& slot : blocks) {
    burst.emplace_back([&] {
      slot = std::malloc(4096);
      if (slot != nullptr) std::memset(slot, 1, 4096);
      holding.count_down();
      release.wait();
    });
  }
  holding.wait();
  const int heaps = heap_count();
  release.count_down();
  for (std::thread& t : burst) t.join();
  for (void* block : blocks) std::free(block);
  std::printf("cap %u usable %u heaps %d\n", cap, kavrin::platform::usable_cpus(), heaps);
  return 0;
}
