/*
 * Turns floats and raw bytes into PDF tokens. Both functions keep no state and return a fresh
 * string, so a caller can splice the result straight into a content stream.
 */
#include "exports/pdf_syntax.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace kavrin::exports {

std::string pdf_number(float value) {
  if (!std::isfinite(value)) return "0";
  // The upper bound is exclusive because the 32-bit maximum has no exact float: the nearest one is
  // 2147483648, one too many for a 32-bit long.
  if (value == std::trunc(value) && value >= -2147483648.0f && value < 2147483648.0f)
    return std::to_string(static_cast<long>(value));
  // Fixed notation without a precision is the shortest that round-trips.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{:f}", value);
  return std::string(buf, end);
}

std::string pdf_string(std::string_view bytes) {
  bool ascii = true;
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  std::string out;
  if (!ascii) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.reserve(bytes.size() * 2 + 2);
    out.push_back('<');
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
    out.push_back('>');
    return out;
  }
  out.reserve(bytes.size() + 2);
  out.push_back('(');
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Unescaped, a glyph byte 0x28 would open a nested parenthesis and upset the string's end.
    if (c == '\\' || c == '(' || c == ')') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20 || b == 0x7F) {
      // Three digits keep a following digit apart: byte 0x01 then "2" becomes \0012, whereas \12
      // would read as one byte.
      out += fmt::format("\\{:03o}", b);
    } else {
      out.push_back(c);
    }
  }
  out.push_back(')');
  return out;
}

}  // namespace kavrin::exports
