#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "grouper/text_map.h"
#include "platform/large_block.h"

namespace kavrin::grouper::detail {
namespace {

// A region of huge pages from which the blocks of one load are cut. It is
// released when its last block is freed (the loading scope holds one
// reference while it cuts from the region).
struct BulkChunk {
  std::atomic<std::size_t> references;
  std::size_t bytes;
};

// Before every block: where it came from. 16 bytes keep blocks aligned.
struct alignas(16) BlockHeader {
  BulkChunk* chunk;  // null: from the heap
};

constexpr std::size_t kChunkBytes = std::size_t{4} << 20;
constexpr std::size_t kChunkHeader = (sizeof(BulkChunk) + 15) & ~std::size_t{15};

std::size_t round16(std::size_t n) { return (n + 15) & ~std::size_t{15}; }

void release(BulkChunk* chunk) noexcept {
  if (chunk->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
    platform::free_large_block(chunk, chunk->bytes);
}

struct BulkArena {
  BulkChunk* chunk = nullptr;
  std::size_t used = 0;

  void* allocate(std::size_t bytes) {
    const std::size_t need = round16(sizeof(BlockHeader) + bytes);
    if (chunk == nullptr || chunk->bytes - used < need) {
      retire();
      const std::size_t size = std::max(kChunkBytes, kChunkHeader + need);
      void* region = platform::allocate_large_block(size);
      chunk = new (region) BulkChunk{{1}, size};
      used = kChunkHeader;
    }
    auto* header = reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(chunk) + used);
    used += need;
    chunk->references.fetch_add(1, std::memory_order_relaxed);
    header->chunk = chunk;
    return header + 1;
  }

  // Grows the last block cut, in place, when the region has room.
  bool extend(void* block, std::size_t old_bytes, std::size_t new_bytes) {
    if (chunk == nullptr) return false;
    auto* header = static_cast<BlockHeader*>(block) - 1;
    const std::size_t at = static_cast<std::size_t>(reinterpret_cast<char*>(header) - reinterpret_cast<char*>(chunk));
    if (header->chunk != chunk || at + round16(sizeof(BlockHeader) + old_bytes) != used) return false;
    const std::size_t need = round16(sizeof(BlockHeader) + new_bytes);
    if (chunk->bytes - at < need) return false;
    used = at + need;
    return true;
  }

  void retire() noexcept {
    if (chunk != nullptr) release(chunk);
    chunk = nullptr;
    used = 0;
  }
};

thread_local BulkArena* current_arena = nullptr;

}  // namespace

void* allocate_block(std::size_t bytes) {
  if (current_arena != nullptr) return current_arena->allocate(bytes);
  void* p = std::malloc(sizeof(BlockHeader) + bytes);
  if (p == nullptr) throw std::bad_alloc();
  auto* header = static_cast<BlockHeader*>(p);
  header->chunk = nullptr;
  return header + 1;
}

void* allocate_zeroed_block(std::size_t bytes) {
  // An arena cuts every block from memory no block used before.
  if (current_arena != nullptr) return current_arena->allocate(bytes);
  void* p = std::calloc(1, sizeof(BlockHeader) + bytes);
  if (p == nullptr) throw std::bad_alloc();
  auto* header = static_cast<BlockHeader*>(p);
  header->chunk = nullptr;
  return header + 1;
}

bool extend_block(void* block, std::size_t old_bytes, std::size_t new_bytes) {
  return current_arena != nullptr && current_arena->extend(block, old_bytes, new_bytes);
}

void free_block(void* block, std::size_t) noexcept {
  if (block == nullptr) return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  if (header->chunk != nullptr) {
    release(header->chunk);
  } else {
    std::free(header);
  }
}

}  // namespace kavrin::grouper::detail

namespace kavrin::grouper {

BulkAllocationScope::BulkAllocationScope() : outer_(detail::current_arena) {
  detail::current_arena = new detail::BulkArena;
}

BulkAllocationScope::~BulkAllocationScope() {
  detail::current_arena->retire();
  delete detail::current_arena;
  detail::current_arena = static_cast<detail::BulkArena*>(outer_);
}

}  // namespace kavrin::grouper
