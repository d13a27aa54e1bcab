#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "platform/heap_steps.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kavrin::platform {
namespace {

#if defined(__GLIBC__)
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Whether a block of `bytes` is mapped apart rather than taken from a heap:
// the count of mapped blocks while it is held. The free top of the heap is
// given back first, since malloc serves any block that fits from there.
bool mapped_apart(std::size_t bytes) {
  malloc_trim(0);
  const std::size_t before = mallinfo2().hblks;
  // Written through, so that the compiler cannot drop the unused pair.
  auto* const block = static_cast<volatile unsigned char*>(std::malloc(bytes));
  block[0] = 1;
  const bool apart = mallinfo2().hblks > before;
  std::free(const_cast<unsigned char*>(block));
  return apart;
}

// A readied step is kept, unfilled, at the top of the calling thread's heap
// (this test's thread uses the main heap, whose top mallinfo2 reports), for
// the thread's next blocks; blocks made there hold what is written to them.
TEST(HeapSteps, ReadiedStepStaysOnTheHeap) {
  if (!HeapSteps::supported()) GTEST_SKIP() << "not glibc's allocator";
  malloc_trim(0);
  ASSERT_LT(mallinfo2().keepcost, 16 * kMiB);
  const HeapSteps steps;
  steps.ready_this_thread(16 * kMiB);
  EXPECT_GE(mallinfo2().keepcost, 16 * kMiB);
  std::vector<std::vector<unsigned char>> blocks;
  for (std::size_t i = 0; i < 4096; ++i) blocks.emplace_back(1000 + i % 7, static_cast<unsigned char>(i));
  EXPECT_GE(mallinfo2().keepcost, 8 * kMiB);
  for (std::size_t i = 0; i < blocks.size(); ++i)
    ASSERT_EQ(blocks[i], std::vector<unsigned char>(1000 + i % 7, static_cast<unsigned char>(i))) << i;
}

// Blocks up to the step size come from the heaps while any scope lives; the
// last scope to end puts malloc's defaults back, which map such a block
// apart.
TEST(HeapSteps, LastScopeToEndRestoresMallocDefaults) {
  if (!HeapSteps::supported()) GTEST_SKIP() << "not glibc's allocator";
  {
    const HeapSteps outer;
    {
      const HeapSteps inner;
      EXPECT_FALSE(mapped_apart(24 * kMiB));
    }
    EXPECT_FALSE(mapped_apart(24 * kMiB));
  }
  EXPECT_TRUE(mapped_apart(24 * kMiB));
}
#endif

}  // namespace
}  // namespace kavrin::platform
