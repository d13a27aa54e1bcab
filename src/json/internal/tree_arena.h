// The storage of a parsed value tree: a bump allocator over a few large
// blocks, freed together with the tree's root.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "json/value.h"

namespace kavrin::json::detail {

class TreeArena {
 public:
  TreeArena() = default;
  TreeArena(const TreeArena&) = delete;
  TreeArena& operator=(const TreeArena&) = delete;
  ~TreeArena() {
    for (void* b : blocks_) std::free(b);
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

  // Takes over a block from std::malloc/std::realloc.
  void adopt(void* block) { blocks_.push_back(block); }

 private:
  void grow(std::size_t bytes) {
    std::size_t size = std::max(bytes, chunk_);
    if (chunk_ < (std::size_t{64} << 20)) chunk_ *= 2;
    void* b = std::malloc(size);
    if (b == nullptr) throw std::bad_alloc();
    blocks_.push_back(b);
    next_ = static_cast<char*>(b);
    end_ = next_ + size;
  }

  std::vector<void*> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t chunk_ = std::size_t{16} << 10;
};

// What a parsed root points to: the arena, then the real root node.
struct TreeRoot {
  TreeArena arena;
  Value inner;
};

struct HeapObject {
  std::vector<Object::Member> members;
  std::string keys;  // every key's bytes; members give offsets into it
};

}  // namespace kavrin::json::detail
