// Small helpers shared by the readers and writers of archives and claim
// sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kavrin::ingest::internal {

inline constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// a + b, or the largest value when the sum would not fit: sizes summed over
// a whole archive or set must never wrap round to a small number.
inline std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > kU64Max - a ? kU64Max : a + b;
}

// The unsigned integer of `width` bytes (8 at most) at `at` of `b`, least
// significant byte first, as dBase and ZIP headers hold their numbers.
// Requires: at + width <= b.size().
inline std::uint64_t read_le(std::string_view b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = width; i-- > 0;) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Writes the low `width` bytes of `v` at `at` of `b`, least significant
// first. Requires: at + width <= b.size().
inline void put_le(std::string& b, std::size_t at, std::size_t width, std::uint64_t v) {
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The error of a reader whose errors are plain messages.
inline Err<std::string> fail(std::string_view message) { return Err{std::string(message)}; }

}  // namespace kavrin::ingest::internal
