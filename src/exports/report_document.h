// The PDF report while it is being drawn: the two built-in fonts, the
// finished pages, the content stream of the current page and, per font, the
// glyphs the drawn texts used (from which the writer builds the widths and
// the map back to Unicode text). Used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "exports/builtin_fonts.h"

namespace kavrin::exports {

// A fresh content stream has room for this many bytes.
inline constexpr std::size_t kContentCapacity = 1204;

// What one used glyph stands for: its advance in font units and the
// character (with a second one for the combined NIKHAHIT-tone glyphs) of
// the unshaped text.
struct UsedGlyph {
  std::uint16_t advance = 0;
  char32_t ch = 0;
  std::optional<char32_t> companion;
  friend bool operator==(const UsedGlyph&, const UsedGlyph&) = default;
};

// Glyph id to what it stands for; glyph 0 is never entered.
using UsedGlyphs = std::map<std::uint16_t, UsedGlyph>;

struct ReportDocument {
  explicit ReportDocument(std::array<DocumentFont, kBuiltinFontCount> document_fonts)
      : fonts(std::move(document_fonts)) {
    content.reserve(kContentCapacity);
  }

  // Index 0 regular (F0), index 1 bold (F1).
  std::array<DocumentFont, kBuiltinFontCount> fonts;
  // The content streams of the finished pages, in page order.
  std::vector<std::string> pages;
  // The current page's content stream: operations separated by line feeds,
  // no line feed at either end.
  std::string content;
  std::array<UsedGlyphs, kBuiltinFontCount> used_glyphs;

  const FontFace& face(bool bold) const { return fonts[bold ? 1 : 0].face; }
};

}  // namespace kavrin::exports
