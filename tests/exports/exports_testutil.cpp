#include "exports/exports_testutil.h"

#include <cstdlib>
#include <iostream>

#include "platform/utf8.h"

namespace kavrin::exports::testing {

std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) out.push_back(platform::next_utf8(text, i));
  return out;
}

const std::array<DocumentFont, kBuiltinFontCount>& builtin_fonts() {
  static const std::array<DocumentFont, kBuiltinFontCount> fonts = [] {
    auto loaded = load_builtin_fonts();
    if (!loaded) {
      std::cerr << loaded.error() << '\n';
      std::abort();
    }
    return std::move(loaded).value();
  }();
  return fonts;
}

}  // namespace kavrin::exports::testing
