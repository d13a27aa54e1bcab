#include "records/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kavrin::records {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 character at `s[i]` and advances `i` past it; an invalid
// sequence advances past its maximal invalid prefix and yields kInvalid.
char32_t next_char(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int need;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kInvalid;
  }
  ++i;
  for (int k = 0; k < need; ++k) {
    if (i >= s.size()) return kInvalid;
    auto b = static_cast<unsigned char>(s[i]);
    if (b < lo || b > hi) return kInvalid;
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (b & 0x3F);
    ++i;
  }
  return c;
}

bool is_ascii_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

bool all_ascii(std::string_view s) {
  for (char ch : s)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) {
  // Leading side.
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto b = static_cast<unsigned char>(text[begin]);
    if (b < 0x80) {
      if (!is_ascii_space(b)) break;
      ++begin;
      continue;
    }
    std::size_t next = begin;
    char32_t c = next_char(text, next);
    if (c == kInvalid || !is_white_space(c)) break;
    begin = next;
  }
  // Trailing side: scan forward from `begin`, remembering where the last
  // non-space character ended, unless the text ends in ASCII non-space.
  std::size_t end = text.size();
  if (end > begin && !is_ascii_space(static_cast<unsigned char>(text[end - 1])) &&
      static_cast<unsigned char>(text[end - 1]) < 0x80)
    return text.substr(begin, end - begin);
  std::size_t last = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    char32_t c = next_char(text, i);
    if (c == kInvalid || !is_white_space(c)) last = i;
  }
  return text.substr(begin, last - begin);
}

std::string upper_case_full(std::string_view text) {
  if (all_ascii(text)) {
    std::string out(text);
    for (char& ch : out)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    if (next_char(bytes, i) == kInvalid) return false;
  }
  return true;
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t start = i;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out.push_back(bytes[i]);
      ++i;
      continue;
    }
    if (next_char(bytes, i) == kInvalid)
      out.append("\xEF\xBF\xBD");
    else
      out.append(bytes.substr(start, i - start));
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace kavrin::records
