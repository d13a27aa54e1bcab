/*
 * Decodes, checks and repairs UTF-8 around one decoder. is_valid_utf8 adds shortcuts for ASCII and
 * Thai and leaves other sequences to next_utf8; repair_utf8 copies text that already passes and
 * otherwise rebuilds it piece by piece.
 */
#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

namespace kavrin::platform {

char32_t next_utf8(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int need;
  char32_t c;
  // Bounds for the next continuation byte. Some lead bytes narrow them for the second byte only;
  // the loop widens them again after it.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // Stray continuation bytes, C0, C1 and F5 to FF cannot start a character, so each is an
    // invalid sequence of its own.
    ++i;
    return kInvalidUtf8;
  }
  ++i;
  for (int k = 0; k < need; ++k) {
    if (i >= s.size()) return kInvalidUtf8;
    auto b = static_cast<unsigned char>(s[i]);
    // The offending byte is not consumed, as it may start a character itself: in E0 B8 41 the call
    // stops at 41, which the next call reads as A.
    if (b < lo || b > hi) return kInvalidUtf8;
    lo = 0x80;
    hi = 0xBF;
    // For E0 B8 81, c goes from 0 to 0x38 to 0xE01.
    c = (c << 6) | (b & 0x3F);
    ++i;
  }
  return c;
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      // A set top bit in one of the eight bytes means non-ASCII; the mask works in either byte
      // order.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    // Thai (U+0E00-U+0E7F) is E0 B8/B9 followed by one continuation byte.
    if (p[i] == 0xE0 && n - i >= 3 && (p[i + 1] == 0xB8 || p[i + 1] == 0xB9) && (p[i + 2] & 0xC0) == 0x80) {
      i += 3;
      continue;
    }
    if (next_utf8(s, i) == kInvalidUtf8) return false;
  }
  return true;
}

std::string repair_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Only a starting capacity: a single bad byte becomes three, so the result can outgrow it.
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    if (next_utf8(bytes, i) == kInvalidUtf8)
      out.append("\xEF\xBF\xBD");
    else
      out.append(bytes.substr(start, i - start));
  }
  return out;
}

std::string display_path(const std::filesystem::path& path) { return repair_utf8(path.native()); }

}  // namespace kavrin::platform
