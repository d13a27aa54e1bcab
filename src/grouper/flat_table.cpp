#include <cstdlib>
#include <new>

#include "grouper/text_map.h"
#include "platform/memory_advice.h"

namespace kavrin::grouper::detail {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

// A block of a few megabytes (the row tables of a loaded pack) is placed on
// huge-page boundaries and advised for huge pages: its first touch then
// costs a few page faults instead of one per 4 KiB, which on a virtual
// machine is most of the cost of building the tables.
void* allocate_block(std::size_t bytes) {
  void* p;
  if (bytes >= 2 * kHugePage) {
    const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    p = std::aligned_alloc(kHugePage, rounded);
    if (p != nullptr) platform::advise_large_pages(p, rounded);
  } else {
    p = std::malloc(bytes == 0 ? 1 : bytes);
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void free_block(void* block, std::size_t) noexcept { std::free(block); }

}  // namespace kavrin::grouper::detail
