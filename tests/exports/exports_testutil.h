// Small helpers shared by the exports tests.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "exports/builtin_fonts.h"

namespace kavrin::exports::testing {

std::string utf8(std::u32string_view text);
// The code points of UTF-8 text; an invalid sequence gives U+FFFF'FFFF.
std::u32string code_points(std::string_view text);

// The parsed built-in fonts, loaded once for the test program.
const std::array<DocumentFont, kBuiltinFontCount>& builtin_fonts();
inline const FontFace& regular_face() { return builtin_fonts()[0].face; }
inline const FontFace& bold_face() { return builtin_fonts()[1].face; }

}  // namespace kavrin::exports::testing
