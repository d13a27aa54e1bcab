#include "platform/large_block.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>

namespace kavrin::platform {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t rounded(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// The shared pages: the first bytes of each count its blocks in use, the
// blocks follow one after another. Constant-initialised and trivially
// destroyed, so blocks may be freed at any point of the program's exit.
constexpr std::size_t kSharedAlign = 64;
constinit std::mutex shared_mutex;
struct SharedPage {
  char* page = nullptr;   // the page blocks are carved from now
  std::size_t used = 0;   // bytes of it carved (the count's included)
};
constinit SharedPage shared_page;

std::size_t& blocks_in_use(char* page) { return *std::launder(reinterpret_cast<std::size_t*>(page)); }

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

void* allocate_shared_page_block(std::size_t bytes) {
  static_assert(kSharedPageBlockLimit + kSharedAlign <= kHugePage);
  if (bytes >= kSharedPageBlockLimit) throw std::bad_alloc();
  const std::size_t size = (std::max<std::size_t>(bytes, 1) + kSharedAlign - 1) & ~(kSharedAlign - 1);
  const std::lock_guard lock(shared_mutex);
  if (shared_page.page == nullptr || shared_page.used + size > kHugePage) {
    // Mapped first: when that fails, the page in use stays as it was.
    auto* page = static_cast<char*>(allocate_large_block(kHugePage));
    ::new (page) std::size_t(0);
    char* const old = shared_page.page;
    if (old != nullptr && blocks_in_use(old) == 0) free_large_block(old, kHugePage);
    shared_page = {page, kSharedAlign};
  }
  char* const block = shared_page.page + shared_page.used;
  shared_page.used += size;
  ++blocks_in_use(shared_page.page);
  return block;
}

void free_shared_page_block(void* block) noexcept {
  if (block == nullptr) return;
  auto* page = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(block) & ~(kHugePage - 1));
  const std::lock_guard lock(shared_mutex);
  if (--blocks_in_use(page) == 0 && page != shared_page.page) free_large_block(page, kHugePage);
}

}  // namespace kavrin::platform
