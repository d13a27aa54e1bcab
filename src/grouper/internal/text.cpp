/*
 * Repairs and trims UTF-8 text. Both utf8_lossy and trim_white_space step through the bytes with
 * valid_sequence, which measures one sequence and checks its bounds; trimming calls decode_at only
 * after that check has passed. The trimmed result is a view into the caller's text, while the
 * repaired one is a new string.
 */
#include "grouper/internal/text.h"

#include <cstdint>

#include "platform/utf8.h"

namespace kavrin::grouper::internal {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], or 0 with `bad` set to the
// length of its maximal invalid prefix (at least 1).
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t b0 = at(i);
  if (b0 < 0x80) return 1;
  std::size_t need;
  // The range of the second byte narrows for four lead bytes: E0 and F0 would otherwise admit
  // overlong forms, ED the surrogates, and F4 values above U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so one byte is skipped.
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    std::uint8_t b = at(i + k);
    std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  if (k > need) return need + 1;
  // The byte that broke the sequence is not counted, as it may start a character itself: E2 82 41
  // gives bad = 2, and the 41 is then read as "A".
  bad = k;
  return 0;
}

// Decodes the character at s[i] (valid UTF-8 assumed), advancing i.
char32_t decode_at(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[k])); };
  char32_t c = b(i);
  if (c < 0x80) { i += 1; return c; }
  if (c < 0xE0) { c = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F); i += 2; return c; }
  if (c < 0xF0) {
    c = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    i += 3;
    return c;
  }
  c = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  i += 4;
  return c;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_continuation(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return platform::is_valid_utf8(bytes); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0, run = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    std::size_t n = valid_sequence(bytes, i, bad);
    if (n) {
      i += n;
      continue;
    }
    // Valid bytes since `run` are copied in one go, only when an invalid sequence or the end is
    // reached.
    out.append(bytes.substr(run, i - run));
    out.append(kReplacement);
    i += bad;
    run = i;
  }
  out.append(bytes.substr(run));
  return out;
}

// An invalid sequence counts as a character that is not white space.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t bad = 0;
    if (valid_sequence(text, begin, bad) == 0) break;
    std::size_t i = begin;
    if (!is_white_space(decode_at(text, i))) break;
    begin = i;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_continuation(text[start])) --start;
    std::size_t bad = 0;
    // The sequence must end exactly at `end`. For a space followed by a stray 80, `start` steps
    // back to the space, whose length 1 differs from 2, so trimming stops and both bytes stay.
    if (valid_sequence(text, start, bad) != end - start) break;
    std::size_t i = start;
    if (!is_white_space(decode_at(text, i))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace kavrin::grouper::internal
