#include "platform/large_block.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace kavrin::platform {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t rounded(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* allocate_large_block(std::size_t bytes) {
  const std::size_t size = rounded(bytes == 0 ? 1 : bytes);
  // One huge page of slack lets the block start on a huge-page boundary;
  // the slack on either side is given back at once.
  void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = aligned + size;
  const std::uintptr_t raw_end = start + size + kHugePage;
  if (raw_end > end) ::munmap(reinterpret_cast<void*>(end), raw_end - end);
  void* block = reinterpret_cast<void*>(aligned);
  // A hint: a kernel without huge pages leaves ordinary ones.
  ::madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void release_block_tail(void* block, std::size_t used, std::size_t bytes) noexcept {
  constexpr std::size_t kPage = 4096;
  const std::size_t from = (used + kPage - 1) & ~(kPage - 1);
  const std::size_t to = std::min(rounded(used == 0 ? 1 : used), rounded(bytes == 0 ? 1 : bytes));
  if (block != nullptr && to > from) ::madvise(static_cast<char*>(block) + from, to - from, MADV_DONTNEED);
}

void free_large_block(void* block, std::size_t bytes) noexcept {
  if (block != nullptr) ::munmap(block, rounded(bytes == 0 ? 1 : bytes));
}

}  // namespace kavrin::platform
