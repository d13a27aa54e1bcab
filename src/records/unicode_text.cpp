/*
 * Text helpers for UTF-8: trimming, case mapping, validation, repair and comparison. Trimming and
 * case mapping take a byte-wise path where ASCII allows it, and otherwise decode characters or go
 * through ICU. Trimming returns a view into the caller's text, which must outlive it, while case
 * mapping returns new strings.
 */
#include "records/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/utf8.h"

namespace kavrin::records {
namespace {

constexpr char32_t kInvalid = platform::kInvalidUtf8;

// Moves `i` past what it decoded; the trimming scan relies on that progress, even for invalid
// bytes, to end.
char32_t next_char(std::string_view s, std::size_t& i) { return platform::next_utf8(s, i); }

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
      // U+2000 to U+200A are the fixed-width spaces; the zero-width space U+200B falls just
      // outside and is kept as text.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view detail::trim_white_space_scan(std::string_view text) {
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
    // An invalid sequence counts as text, so trimming stops there and keeps its bytes.
    if (c == kInvalid || !is_white_space(c)) break;
    begin = next;
  }
  // Trailing side: scan forward from `begin`, remembering where the last
  // non-space character ended, unless the text ends in ASCII non-space.
  std::size_t end = text.size();
  if (end > begin && !is_ascii_space(static_cast<unsigned char>(text[end - 1])) &&
      static_cast<unsigned char>(text[end - 1]) < 0x80)
    return text.substr(begin, end - begin);
  // Text ending in a valid non-space character needs no scan: its lead byte
  // is never taken as a continuation, so a forward decode ends the same way.
  if (end > begin) {
    // Steps back over at most three continuation bytes, as a UTF-8 character has at most four. For
    // a final U+3000 (E3 80 80) it stops at E3, decodes a space and falls through to the scan.
    std::size_t lead = end - 1;
    while (lead > begin && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    std::size_t after = lead;
    const char32_t c = next_char(text, after);
    // `after == end` proves the decoded character covers the whole tail, with no stray bytes
    // behind it.
    if (after == end && c != kInvalid && !is_white_space(c)) return text.substr(begin, end - begin);
  }
  std::size_t last = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    char32_t c = next_char(text, i);
    // A three-byte letter followed by one space sets `last` to 3; the space leaves it there, so
    // three bytes remain.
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
  // The root locale keeps the result independent of the machine's language, so "i" never becomes a
  // dotted capital. Full mapping may add characters: "ß" becomes "SS".
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string lower_case_full(std::string_view text) {
  if (all_ascii(text)) {
    std::string out(text);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // Lowering depends on context: a capital sigma ending a word becomes "ς", elsewhere "σ".
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_valid_utf8(std::string_view bytes) { return platform::is_valid_utf8(bytes); }

std::string repair_utf8(std::string_view bytes) { return platform::repair_utf8(bytes); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Equal sizes also keep `b[i]` in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Bytes outside a to z are compared exactly, so "É" and "é" differ.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace kavrin::records
