/*
 * Wraps the font data linked into the program as spans and parses it into faces, each kept with
 * the bytes it came from.
 */
#include "exports/builtin_fonts.h"

#include <cstddef>

extern const unsigned char* const kavrin_font_regular;
extern const std::size_t kavrin_font_regular_size;
extern const unsigned char* const kavrin_font_bold;
extern const std::size_t kavrin_font_bold_size;

namespace kavrin::exports {

std::span<const std::uint8_t> builtin_font_bytes(std::size_t index) {
  // Only 0 selects the regular face; any other index yields the bold one.
  if (index == 0) return {kavrin_font_regular, kavrin_font_regular_size};
  return {kavrin_font_bold, kavrin_font_bold_size};
}

Result<std::array<DocumentFont, kBuiltinFontCount>, std::string> load_builtin_fonts() {
  // A failed parse returns here, so bold is parsed only after regular succeeded.
  auto regular = KAVRIN_TRY(FontFace::parse(builtin_font_bytes(0)));
  auto bold = KAVRIN_TRY(FontFace::parse(builtin_font_bytes(1)));
  return std::array<DocumentFont, kBuiltinFontCount>{DocumentFont{std::move(regular), builtin_font_bytes(0)},
                                                     DocumentFont{std::move(bold), builtin_font_bytes(1)}};
}

}  // namespace kavrin::exports
