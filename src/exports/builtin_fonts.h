// The two fonts built into the program, the same files for the report and
// the window: Laksaman regular and bold, derived at build time so that they
// map every Thai shaping form (U+E000 to U+E925) and carry → Δ ▲ ▼.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "exports/font_face.h"
#include "platform/result.h"

namespace kavrin::exports {

// Index 0 is the regular face, index 1 the bold one (the `bold` flag of the
// drawing functions selects between them).
inline constexpr std::size_t kBuiltinFontCount = 2;
inline constexpr std::array<std::string_view, kBuiltinFontCount> kBuiltinFontNames = {"regular", "bold"};

// The whole font file. Static data: the span stays valid for the process.
// Requires: index < kBuiltinFontCount.
std::span<const std::uint8_t> builtin_font_bytes(std::size_t index);

// A parsed face together with its file.
struct DocumentFont {
  FontFace face;
  std::span<const std::uint8_t> bytes;  // static data of the program
};

// Parses both built-in fonts (regular first); the error is "font: {}".
Result<std::array<DocumentFont, kBuiltinFontCount>, std::string> load_builtin_fonts();

}  // namespace kavrin::exports
