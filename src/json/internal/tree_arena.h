// The storage of a parsed value tree: a bump allocator over a few large
// blocks, freed together with the tree's root.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "json/value.h"

namespace kavrin::json::detail {

// Blocks of at least this size come straight from the kernel, with
// transparent huge pages asked for: a large tree touches its memory once,
// and first touches of small pages are a large share of reading time.
inline constexpr std::size_t kMappedBlockBytes = std::size_t{1} << 20;

// A block of `bytes` (untouched pages cost nothing); null when no memory is
// left.
inline void* take_block(std::size_t bytes) {
  if (bytes < kMappedBlockBytes) return std::malloc(bytes);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

inline void give_back_block(void* p, std::size_t bytes) {
  if (p == nullptr) return;
  if (bytes < kMappedBlockBytes) {
    std::free(p);
  } else {
    munmap(p, bytes);
  }
}

class TreeArena {
 public:
  TreeArena() = default;
  TreeArena(const TreeArena&) = delete;
  TreeArena& operator=(const TreeArena&) = delete;
  ~TreeArena() {
    for (const auto& [b, size] : blocks_) give_back_block(b, size);
  }

  // `bytes` rounded up to 8; never null (aborts when memory is exhausted,
  // as the standard containers would).
  void* allocate(std::size_t bytes) {
    bytes = (bytes + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(end_ - next_) < bytes) grow(bytes);
    char* p = next_;
    next_ += bytes;
    return p;
  }

  // Takes over a block from take_block.
  void adopt(void* block, std::size_t bytes) { blocks_.emplace_back(block, bytes); }

 private:
  void grow(std::size_t bytes) {
    std::size_t size = std::max(bytes, chunk_);
    if (chunk_ < (std::size_t{64} << 20)) chunk_ *= 2;
    void* b = take_block(size);
    if (b == nullptr) throw std::bad_alloc();
    blocks_.emplace_back(b, size);
    next_ = static_cast<char*>(b);
    end_ = next_ + size;
  }

  std::vector<std::pair<void*, std::size_t>> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t chunk_ = std::size_t{16} << 10;
};

// What a parsed root points to: the arena, then the real root node.
struct TreeRoot {
  TreeArena arena;
  Value inner;
  // Set by the first access that could change the tree (every change to a
  // node of the tree goes through one): until then no node owns a block
  // outside the arena, and freeing the arena frees the whole tree.
  bool may_have_changed = false;
};

struct HeapObject {
  std::vector<Object::Member> members;
  std::string keys;  // every key's bytes; members give offsets into it
};

}  // namespace kavrin::json::detail
