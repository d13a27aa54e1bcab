// Blocks for large buffers: zero-filled, huge-page aligned, and the rest of
// a filled block's last huge page given back without touching what it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/large_block.h"

namespace kavrin::platform {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

TEST(LargeBlock, IsZeroFilledAndAligned) {
  const std::size_t bytes = 3 * kHugePage + 123;
  auto* block = static_cast<unsigned char*>(allocate_large_block(bytes));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePage, 0u);
  EXPECT_TRUE(std::all_of(block, block + bytes, [](unsigned char b) { return b == 0; }));
  free_large_block(block, bytes);
}

TEST(LargeBlock, ReleasingTheTailKeepsTheUsedBytes) {
  struct Case {
    std::size_t used;
  };
  // Within the first page, mid-block, one byte past a page, on a huge page's
  // boundary, and none at all.
  for (const Case& c : {Case{100}, Case{kHugePage + 5000}, Case{4097}, Case{kHugePage}, Case{0}}) {
    const std::size_t bytes = 3 * kHugePage;
    auto* block = static_cast<unsigned char*>(allocate_large_block(bytes));
    std::memset(block, 0xAB, bytes);
    release_block_tail(block, c.used, bytes);
    EXPECT_TRUE(std::all_of(block, block + c.used, [](unsigned char b) { return b == 0xAB; })) << c.used;
    // The rest of the page the used bytes end in is kept; whole pages after
    // it, up to that huge page's end, read as zero again; later huge pages
    // are left alone.
    const std::size_t page_end = (c.used + 4095) / 4096 * 4096;
    const std::size_t huge_end = c.used == 0 ? kHugePage : (c.used + kHugePage - 1) / kHugePage * kHugePage;
    EXPECT_TRUE(std::all_of(block + c.used, block + page_end, [](unsigned char b) { return b == 0xAB; })) << c.used;
    EXPECT_TRUE(std::all_of(block + page_end, block + huge_end, [](unsigned char b) { return b == 0; })) << c.used;
    EXPECT_TRUE(std::all_of(block + huge_end, block + bytes, [](unsigned char b) { return b == 0xAB; })) << c.used;
    // Still usable.
    block[bytes - 1] = 1;
    free_large_block(block, bytes);
  }
}

// Blocks carved from shared pages are fresh, aligned, never overlap, and
// stay whole while blocks beside them are freed and new ones carved, across
// the point where a page is full and the next is started.
TEST(SharedPageBlock, BlocksAreFreshAndSeparateWhileOthersComeAndGo) {
  struct Held {
    unsigned char* data;
    std::size_t bytes;
    unsigned char fill;
  };
  std::vector<Held> held;
  auto take = [&](std::size_t bytes, unsigned char fill) {
    auto* data = static_cast<unsigned char*>(allocate_shared_page_block(bytes));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 64, 0u);
    EXPECT_TRUE(std::all_of(data, data + bytes, [](unsigned char b) { return b == 0; })) << bytes;
    std::memset(data, fill, bytes);
    held.push_back({data, bytes, fill});
  };
  // Odd sizes, the largest a shared page takes, and enough of them to fill
  // several pages.
  const std::size_t sizes[] = {1, 130'000, 700'001, kSharedPageBlockLimit - 1, 300'000, 64, 1'000'000};
  for (int round = 0; round < 4; ++round) {
    for (std::size_t i = 0; i < std::size(sizes); ++i)
      take(sizes[i], static_cast<unsigned char>(1 + round * 16 + static_cast<int>(i)));
    // Every other block is freed: a page is freed only with its last one.
    for (std::size_t i = held.size(); i-- > 0;)
      if (i % 2 == 1) {
        free_shared_page_block(held[i].data);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
      }
    for (const Held& h : held)
      EXPECT_TRUE(std::all_of(h.data, h.data + h.bytes, [&](unsigned char b) { return b == h.fill; })) << h.bytes;
  }
  for (const Held& h : held) free_shared_page_block(h.data);
  free_shared_page_block(nullptr);
}

}  // namespace
}  // namespace kavrin::platform
