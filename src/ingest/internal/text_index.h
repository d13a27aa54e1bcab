// A map from texts to 32-bit values that stores views, never copies: the
// key index of one build over claim tables, whose cells outlive it.
//
// Open addressing with linear probing in one flat array sized once for the
// most keys it will hold (a table's row count): no node per key and no
// rehash. Thread-safety: const members may run on many threads at once;
// inserting needs the only access.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/memory_advice.h"

namespace kavrin::ingest::internal {

class TextIndex {
 public:
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

  // The hash the index uses: callers may compute it ahead (on other threads)
  // and pass it to the *_hashed members.
  static std::uint64_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  // Room for `max_keys` keys, which must not be exceeded.
  explicit TextIndex(std::size_t max_keys) {
    const std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, max_keys + max_keys / 2 + 1));
    // Huge pages before the first touch: the index of a large table spans
    // thousands of pages, each of which would otherwise fault on its own.
    slots_.reserve(slots);
    platform::advise_large_pages(slots_.data(), slots * sizeof(Slot));
    slots_.resize(slots);
    mask_ = slots - 1;
  }

  std::size_t size() const { return size_; }

  // Maps `key` to `value` unless it is already mapped; gives the value the
  // key now maps to. Requires: the key outlives the index, fewer than
  // max_keys keys held, value != kAbsent.
  std::uint32_t try_emplace_hashed(std::string_view key, std::uint64_t h, std::uint32_t value) {
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.value == kAbsent) {
        s = {h, key.data(), static_cast<std::uint32_t>(key.size()), value};
        ++size_;
        return value;
      }
      if (s.hash == h && s.key() == key) return s.value;
    }
  }
  std::uint32_t try_emplace(std::string_view key, std::uint32_t value) {
    return try_emplace_hashed(key, hash(key), value);
  }

  // The value of `key`, or kAbsent.
  std::uint32_t find_hashed(std::string_view key, std::uint64_t h) const {
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.value == kAbsent) return kAbsent;
      if (s.hash == h && s.key() == key) return s.value;
    }
  }
  std::uint32_t find(std::string_view key) const { return find_hashed(key, hash(key)); }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    const char* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t value = kAbsent;
    std::string_view key() const { return {data, size}; }
  };
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace kavrin::ingest::internal
