#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "platform/memory_advice.h"

namespace kavrin::platform {
namespace {

// Mapping pages in ahead is only a hint: what the buffer holds stays as it
// was, for a range that starts and ends inside pages as for a whole buffer
// large enough for huge pages.
TEST(MemoryAdvice, PopulatingPagesKeepsTheContents) {
  for (const std::size_t size : {std::size_t{100}, std::size_t{3} << 20, std::size_t{9} << 20}) {
    std::vector<unsigned char> buffer(size);
    for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<unsigned char>(i * 7 + 3);
    advise_large_pages(buffer.data(), buffer.size());
    populate_pages(buffer.data() + 1, buffer.size() - 2);
    populate_pages(buffer.data(), buffer.size());
    populate_pages(nullptr, size);
    populate_pages(buffer.data(), 0);
    for (std::size_t i = 0; i < size; ++i)
      ASSERT_EQ(buffer[i], static_cast<unsigned char>(i * 7 + 3)) << "size " << size << ", byte " << i;
  }
}

}  // namespace
}  // namespace kavrin::platform
