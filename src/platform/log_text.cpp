#include "platform/log_text.h"

#include <ostream>

#include "platform/utf8.h"

namespace kavrin::platform {

namespace {

void append_hex(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[(value >> 4) & 15];
  out += kHex[value & 15];
}

// "\u{XXXX}": a code point of the Basic Multilingual Plane in four
// lower-case hexadecimal digits.
void append_code_point(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
  out += '}';
}

bool is_plain_ascii(unsigned char b) { return b >= 0x20 && b < 0x7F; }

// The Unicode controls that reorder the text around them: a right-to-left
// override in an AN would show the rest of its line backwards.
bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string escape_log_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_plain_ascii(static_cast<unsigned char>(text[i]))) ++i;
  if (i == text.size()) return std::string(text);

  std::string out(text.substr(0, i));
  out.reserve(text.size() + 16);
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (is_plain_ascii(b)) {
      out += static_cast<char>(b);
      ++i;
    } else if (b == '\n') {
      out += "\\n";
      ++i;
    } else if (b < 0x80) {
      append_hex(out, b);  // the other C0 characters and DEL
      ++i;
    } else {
      const std::size_t start = i;
      const char32_t c = next_utf8(text, i);
      if (c == kInvalidUtf8) {
        for (std::size_t k = start; k < i; ++k) append_hex(out, static_cast<unsigned char>(text[k]));
      } else if (c <= 0x9F) {
        append_hex(out, static_cast<unsigned>(c));  // C1
      } else if (is_bidi_control(c)) {
        append_code_point(out, c);
      } else {
        out.append(text.substr(start, i - start));
      }
    }
  }
  return out;
}

void write_log_line(std::ostream& out, std::string_view line) {
  out << escape_log_text(line) << '\n';
  out.flush();
  out.clear();
}

}  // namespace kavrin::platform
