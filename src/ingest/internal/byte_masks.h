#pragma once

// Sixteen bytes looked at at once: bit i of a mask stands for byte i of the
// sixteen at `p`. The callers make sure all sixteen may be read.

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavrin::ingest::internal {

// Which of the sixteen bytes are above 0x7F.
inline unsigned high_bits(const char* p) {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
#else
  unsigned m = 0;
  for (unsigned i = 0; i < 16; ++i) m |= static_cast<unsigned>(static_cast<unsigned char>(p[i]) >> 7) << i;
  return m;
#endif
}

// Which of the sixteen bytes are `c`.
inline unsigned equal_bits(const char* p, char c) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
#else
  unsigned m = 0;
  for (unsigned i = 0; i < 16; ++i) m |= static_cast<unsigned>(p[i] == c) << i;
  return m;
#endif
}

// The lowest `n` bits (n <= 16).
inline unsigned low_bits(std::size_t n) { return (1u << n) - 1; }

}  // namespace kavrin::ingest::internal
