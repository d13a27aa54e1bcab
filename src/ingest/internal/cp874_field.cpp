#include "ingest/internal/cp874_field.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(KAVRIN_CP874_SHUFFLE)
#include <tmmintrin.h>
#endif

#include "ingest/internal/byte_masks.h"
#include "platform/cp874.h"

namespace kavrin::ingest::internal {
namespace {

// See undefined_bytes_decoded.
thread_local std::uint64_t undefined_decoded = 0;

// One byte through the table: four bytes stored, the character's kept. Of
// the code page's characters only U+FFFD, an undefined byte's, has a UTF-8
// form that starts with 0xEF.
inline char* put(char* out, char byte, const Cp874Utf8Table& table) {
  const Cp874Utf8& c = table[static_cast<unsigned char>(byte)];
  std::memcpy(out, &c, sizeof c);
  undefined_decoded += c.bytes[0] == '\xEF';
  return out + c.size;
}

}  // namespace

std::uint64_t undefined_bytes_decoded() { return undefined_decoded; }

const Cp874Utf8Table& cp874_utf8_table() {
  static const Cp874Utf8Table table = [] {
    Cp874Utf8Table t{};
    for (unsigned b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const std::string utf8 = platform::decode_cp874(std::string_view(&byte, 1));
      std::memcpy(t[b].bytes, utf8.data(), utf8.size());
      t[b].size = static_cast<std::uint8_t>(utf8.size());
    }
    return t;
  }();
  return table;
}

// ASCII (nearly all of a claim table) is copied sixteen bytes at a time
// while `b + 16` is readable; from the first other byte on, every byte goes
// through `table`.
char* decode_cp874_field_portable(char* out, const char* b, const char* e, const char* readable_end,
                                  const Cp874Utf8Table& table) {
  while (b < e && readable_end - b >= 16) {
    const std::size_t n = static_cast<std::size_t>(e - b);
    const unsigned high = high_bits(b) & (n >= 16 ? 0xFFFFu : low_bits(n));
    std::memcpy(out, b, 16);
    const std::size_t ascii = high == 0 ? std::min<std::size_t>(n, 16) : static_cast<std::size_t>(std::countr_zero(high));
    out += ascii;
    b += ascii;
    if (high != 0) break;
  }
  // Four at a time: Thai text runs to dozens of bytes a cell.
  for (; e - b >= 4; b += 4) {
    out = put(out, b[0], table);
    out = put(out, b[1], table);
    out = put(out, b[2], table);
    out = put(out, b[3], table);
  }
  for (; b < e; ++b) out = put(out, *b, table);
  return out;
}

#if defined(KAVRIN_CP874_SHUFFLE)

namespace {

// A Thai letter c (0xA1-0xDA, 0xDF-0xFB) is U+0E01-U+0E5B, c + 0x0D60, so
// its UTF-8 is E0, then B8 (c below 0xE0) or B9, then 0x80 | (c - 0xA0) %
// 64, which is c with bit 5 flipped and bit 6 cleared. Sixteen bytes give
// two vectors: `tail`, the last UTF-8 byte of each letter and each ASCII
// byte as it is, and `middle`, B8 or B9 per byte. Interleaved, eight bytes
// of input make the sixteen lanes one shuffle reads from (tail of byte i at
// lane 2i, middle at 2i + 1); the mask of which of the eight are letters
// picks the shuffle that lays out their UTF-8, up to 24 bytes in two
// vectors. A lead byte E0 comes from the shuffle's own control: its control
// byte is E0, whose top bit makes the shuffle give zero there, and the
// control's top three bits are or-ed back in (every other control byte is a
// lane number below 16, or 0x80 for the unused end).
struct alignas(16) ThaiShuffle {
  std::uint8_t control[32];
};
struct ThaiShuffles {
  ThaiShuffle shuffle[256];
  // Bytes the letters among the eight add to one byte each.
  std::uint8_t extra[256];
};

constexpr ThaiShuffles make_thai_shuffles() {
  ThaiShuffles t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::uint8_t* control = t.shuffle[mask].control;
    unsigned at = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if ((mask >> i & 1) != 0) {
        control[at++] = 0xE0;
        control[at++] = static_cast<std::uint8_t>(2 * i + 1);
      }
      control[at++] = static_cast<std::uint8_t>(2 * i);
    }
    for (; at < 32; ++at) control[at] = 0x80;
    t.extra[mask] = static_cast<std::uint8_t>(2 * std::popcount(mask));
  }
  return t;
}
constexpr ThaiShuffles kThaiShuffles = make_thai_shuffles();

#define KAVRIN_SSSE3 __attribute__((target("ssse3"), always_inline)) inline

KAVRIN_SSSE3 __m128i lay_out(__m128i lanes, const std::uint8_t* control, __m128i lead) {
  const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(control));
  return _mm_or_si128(_mm_shuffle_epi8(lanes, c), _mm_and_si128(c, lead));
}

// The UTF-8 of `count` bytes (up to eight) whose interleaved lanes are
// `lanes`, `letters` marking the Thai letters among them; writes 32 bytes.
KAVRIN_SSSE3 char* put_eight(char* out, __m128i lanes, unsigned letters, std::size_t count, __m128i lead) {
  const std::uint8_t* control = kThaiShuffles.shuffle[letters].control;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lay_out(lanes, control, lead));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), lay_out(lanes, control + 16, lead));
  return out + count + kThaiShuffles.extra[letters];
}

#undef KAVRIN_SSSE3

}  // namespace

// Sixteen bytes a step while sixteen are readable: ASCII stored as it is;
// otherwise the bytes up to the first high byte that is not a Thai letter
// laid out eight at a time, and that byte through `table`.
__attribute__((target("ssse3"))) char* decode_cp874_field_ssse3(char* out, const char* b, const char* e,
                                                                 const char* readable_end,
                                                                 const Cp874Utf8Table& table) {
  const __m128i lead = _mm_set1_epi8(static_cast<char>(0xE0));
  while (b < e && readable_end - b >= 16) {
    const std::size_t n = static_cast<std::size_t>(e - b);
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const unsigned in_field = n >= 16 ? 0xFFFFu : low_bits(n);
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(x)) & in_field;
    if (high == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
      const std::size_t k = std::min<std::size_t>(n, 16);
      out += k;
      b += k;
      continue;
    }
    // Letters: c - 0xA1 at most 0x5A (as unsigned bytes), c - 0xDB not
    // below 4.
    const __m128i from_first = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(0xA1)));
    const __m128i in_range = _mm_cmpeq_epi8(_mm_min_epu8(from_first, _mm_set1_epi8(0x5A)), from_first);
    const __m128i from_gap = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(0xDB)));
    const __m128i in_gap = _mm_cmpeq_epi8(_mm_min_epu8(from_gap, _mm_set1_epi8(3)), from_gap);
    const unsigned letter = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(in_gap, in_range)));
    // The bytes before the first high byte that is not a letter.
    const unsigned other = high & ~letter;
    const std::size_t k = other != 0 ? static_cast<std::size_t>(std::countr_zero(other)) : std::min<std::size_t>(n, 16);
    const unsigned letters = high & low_bits(k);

    const __m128i is_high = _mm_cmplt_epi8(x, _mm_setzero_si128());
    const __m128i tail = _mm_andnot_si128(_mm_and_si128(is_high, _mm_set1_epi8(0x40)),
                                          _mm_xor_si128(x, _mm_and_si128(is_high, _mm_set1_epi8(0x20))));
    // B8, or B9 from 0xE0 on: less the all-ones of the comparison.
    const __m128i from_e0 = _mm_cmpeq_epi8(_mm_max_epu8(x, lead), x);
    const __m128i middle = _mm_sub_epi8(_mm_set1_epi8(static_cast<char>(0xB8)), from_e0);
    if (k > 0) out = put_eight(out, _mm_unpacklo_epi8(tail, middle), letters & 0xFF, std::min<std::size_t>(k, 8), lead);
    if (k > 8) out = put_eight(out, _mm_unpackhi_epi8(tail, middle), letters >> 8, k - 8, lead);
    b += k;
    if (other != 0) out = put(out, *b++, table);
  }
  // The last bytes before `readable_end`.
  for (; b < e; ++b) out = put(out, *b, table);
  return out;
}

bool cpu_has_ssse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

#endif

namespace {

using Decode = char* (*)(char*, const char*, const char*, const char*, const Cp874Utf8Table&);

char* choose_and_decode(char* out, const char* b, const char* e, const char* readable_end,
                        const Cp874Utf8Table& table);

// The form for this processor once the first field has chosen it (every
// thread chooses the same); a call then costs one load and a jump.
std::atomic<Decode> chosen_decode{choose_and_decode};

char* choose_and_decode(char* out, const char* b, const char* e, const char* readable_end,
                        const Cp874Utf8Table& table) {
#if defined(KAVRIN_CP874_SHUFFLE)
  const Decode decode = cpu_has_ssse3() ? decode_cp874_field_ssse3 : decode_cp874_field_portable;
#else
  const Decode decode = decode_cp874_field_portable;
#endif
  chosen_decode.store(decode, std::memory_order_relaxed);
  return decode(out, b, e, readable_end, table);
}

}  // namespace

char* decode_cp874_field(char* out, const char* b, const char* e, const char* readable_end,
                         const Cp874Utf8Table& table) {
  return chosen_decode.load(std::memory_order_relaxed)(out, b, e, readable_end, table);
}

}  // namespace kavrin::ingest::internal
