#include "platform/heap_steps.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/glibc_allocator.h"
#include "platform/memory_advice.h"

namespace kavrin::platform {
namespace {

#ifdef KAVRIN_GLIBC_ALLOCATOR
// mallopt(3): both default to 128 KiB.
constexpr int kDefaultTopPad = 128 * 1024;
constexpr int kDefaultMmapThreshold = 128 * 1024;
// Blocks of up to kHeapStepMax come from the heaps; a block must stay below
// the threshold, which malloc caps at 32 MiB.
constexpr int kStepMmapThreshold = 32 << 20;
static_assert(HeapSteps::kHeapStepMax < static_cast<std::size_t>(kStepMmapThreshold) - (std::size_t{1} << 20));

std::mutex& scopes_mutex() {
  static std::mutex mutex;
  return mutex;
}
int live_scopes = 0;  // guarded by scopes_mutex()
#endif

constexpr std::size_t kHeapStepMin = std::size_t{4} << 20;

}  // namespace

bool HeapSteps::supported() {
#ifdef KAVRIN_GLIBC_ALLOCATOR
  return true;
#else
  return false;
#endif
}

HeapSteps::HeapSteps() {
#ifdef KAVRIN_GLIBC_ALLOCATOR
  const std::lock_guard lock(scopes_mutex());
  if (live_scopes++ == 0) {
    ::mallopt(M_TOP_PAD, static_cast<int>(kHeapStepPad));
    ::mallopt(M_MMAP_THRESHOLD, kStepMmapThreshold);
  }
#endif
}

HeapSteps::~HeapSteps() {
#ifdef KAVRIN_GLIBC_ALLOCATOR
  const std::lock_guard lock(scopes_mutex());
  if (--live_scopes == 0) {
    ::mallopt(M_MMAP_THRESHOLD, kDefaultMmapThreshold);
    ::mallopt(M_TOP_PAD, kDefaultTopPad);
  }
#endif
}

void HeapSteps::ready_this_thread(std::size_t bytes) const {
#ifdef KAVRIN_GLIBC_ALLOCATOR
  bytes = std::min(bytes, kHeapStepMax);
  if (bytes < kHeapStepMin) return;
  // malloc touches only the block's edges; its inside stays unmapped until
  // the thread's own blocks fill it, a huge page at a time. Freed, the block
  // joins the top of the thread's heap, which the raised pad keeps.
  void* const block = std::malloc(bytes);
  if (block == nullptr) return;
  // The hint reads nothing; GCC would take the fresh block passed to it as a
  // read of unwritten memory.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  advise_large_pages(block, bytes);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  std::free(block);
#else
  (void)bytes;
  (void)kHeapStepMin;
#endif
}

}  // namespace kavrin::platform
