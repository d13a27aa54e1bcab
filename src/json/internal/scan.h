// Byte scans of JSON text done eight bytes at a time: the whitespace between
// tokens and the plain runs of strings are most of a document's bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kavrin::json::detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Eight bytes from `p` with the first byte in the lowest bits.
inline std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The number of bytes before the first byte flagged in `hits` (a byte's
// high bit). Requires: hits != 0.
inline unsigned first_flagged(std::uint64_t hits) { return static_cast<unsigned>(std::countr_zero(hits)) / 8; }

// The index of the first byte at or after `i` that is not JSON whitespace,
// or `n` at the end. Indentation is a run of spaces: skipped a word at a
// time.
inline std::size_t skip_whitespace(const char* p, std::size_t i, std::size_t n) {
  while (i < n) {
    const char c = p[i];
    if (c == ' ') {
      for (;;) {
        if (n - i < 8) {
          while (i < n && p[i] == ' ') ++i;
          break;
        }
        const std::uint64_t other = load_word(p + i) ^ (kOnes * ' ');
        if (other != 0) {
          i += static_cast<unsigned>(std::countr_zero(other)) / 8;
          break;
        }
        i += 8;
      }
    } else if (c == '\n' || c == '\t' || c == '\r') {
      ++i;
    } else {
      return i;
    }
  }
  return n;
}

// The high bit of every byte of `w` that is a quotation mark, a backslash or
// below 0x20; bytes above the lowest flagged one may be flagged wrongly, so
// only the lowest flag is exact.
inline std::uint64_t string_stops(std::uint64_t w) {
  const std::uint64_t q = w ^ (kOnes * '"');
  const std::uint64_t b = w ^ (kOnes * '\\');
  return (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w)) & kHighBits;
}

}  // namespace kavrin::json::detail
