// Letting a burst of small allocations on several threads land on fresh
// memory that the threads can take in at once.
//
// Every first touch of a fresh page is a page fault. By default malloc grows
// a thread's heap about one page at a time, and each growth takes the
// process's lock on its memory map, so the threads of a build that makes
// hundreds of megabytes of small blocks grow their heaps one after another;
// and malloc's heaps are not eligible for huge pages, so every 4 KiB costs a
// fault (on a virtual machine those can cost more than the work on the page).
#pragma once

#include <cstddef>

namespace kavrin::platform {

// While one lives (on any thread), malloc pads the main heap's growths and
// new heaps by kHeapStepPad, trims no heap below that much free at its top,
// and serves blocks of up to kHeapStepMax from its heaps instead of mapping
// each apart. When the last one ends both settings go back to malloc's
// documented defaults (128 KiB); malloc then no longer raises its mapping
// threshold by itself, as after any explicit setting. Only speed and the
// timing of memory going back to the system change, never what any block
// holds; untouched padding takes no memory.
//
// Thread-safe: scopes may start and end on any threads (they are counted
// under a lock). Threads that allocate meanwhile see the old or the new
// settings, as they do when malloc's own free() raises its threshold. Does
// nothing where the allocator is not glibc's (or is a sanitizer's).
class HeapSteps {
 public:
  static constexpr std::size_t kHeapStepPad = std::size_t{64} << 20;
  static constexpr std::size_t kHeapStepMax = std::size_t{30} << 20;

  // Whether the settings take effect here: glibc's allocator, not replaced
  // by a sanitizer's.
  static bool supported();

  HeapSteps();
  ~HeapSteps();
  HeapSteps(const HeapSteps&) = delete;
  HeapSteps& operator=(const HeapSteps&) = delete;

  // Readies the calling thread's heap for about `bytes` (at most
  // kHeapStepMax; below 4 MiB nothing is done) of small blocks to come: the
  // heap grows by that much in one step, that step is marked for huge pages,
  // and it is handed back to malloc untouched, which then places the
  // thread's next blocks in it. Only a hint.
  void ready_this_thread(std::size_t bytes) const;
};

}  // namespace kavrin::platform
