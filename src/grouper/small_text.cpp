/*
 * Copies long texts to the heap, frees them again, and prints a SmallText in either form.
 */
#include "grouper/small_text.h"

#include <memory>
#include <ostream>

namespace kavrin::grouper {

// Frees nothing first, so it is called only from constructors, before the bytes own a block.
void SmallText::assign(std::string_view s) {
  clear_inline();
  if (s.size() <= kInlineBytes) {
    if (!s.empty()) std::memcpy(bytes_, s.data(), s.size());
    bytes_[kTag] = static_cast<unsigned char>(s.size());
    return;
  }
  // Sizes take 48 bits: far beyond any table cell.
  char* p = std::allocator<char>().allocate(s.size());
  std::memcpy(p, s.data(), s.size());
  // Size 2^32 + 5 splits into low 5 and high 1; pointer and both parts fill 14 bytes, short of the
  // tag.
  const auto low = static_cast<std::uint32_t>(s.size());
  const auto high = static_cast<std::uint16_t>(s.size() >> 32);
  std::memcpy(bytes_, &p, sizeof p);
  std::memcpy(bytes_ + sizeof p, &low, sizeof low);
  std::memcpy(bytes_ + sizeof p + sizeof low, &high, sizeof high);
  bytes_[kTag] = kHeap;
}

void SmallText::release() noexcept {
  if (!on_heap()) return;
  std::allocator<char>().deallocate(const_cast<char*>(heap_data()), heap_size());
  // With the tag reset, a second release does nothing.
  clear_inline();
}

std::ostream& operator<<(std::ostream& out, const SmallText& text) { return out << text.view(); }

}  // namespace kavrin::grouper
