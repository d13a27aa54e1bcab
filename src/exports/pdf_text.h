// The text primitives every page of the PDF report is drawn with: laying a
// text out as glyphs of a built-in face (shaped first), measuring it,
// breaking it into lines that fit a width, turning a run into the glyph
// string of a text-showing operation, drawing text runs and rules into the
// current page, and closing a page.
//
// Layout coordinates: y is measured downward from the top of the A4 page,
// x from its left edge, in single-precision points; only these primitives
// convert to PDF space (height 841.89 − y). Drawing a text run is always
// `pdf_encode_text`, then `pdf_draw_text` when it gave glyph bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exports/font_face.h"
#include "exports/report_document.h"

namespace kavrin::exports {

inline constexpr float kPageWidth = 595.28f;
inline constexpr float kPageHeight = 841.89f;
// The text column.
inline constexpr float kColumnLeft = 40.0f;
inline constexpr float kColumnRight = 555.28f;

// One glyph of a laid-out text, in text order.
struct PlacedGlyph {
  // The character the glyph stands for in the unshaped text, and a second
  // one it also stands for (the combined NIKHAHIT-tone forms).
  char32_t ch = 0;
  std::optional<char32_t> companion;
  std::uint16_t glyph = 0;    // 0: the font's missing glyph
  std::uint16_t advance = 0;  // font units
  friend bool operator==(const PlacedGlyph&, const PlacedGlyph&) = default;
};

// Shapes `text` and maps each character to a glyph of `face`, placed by
// advances alone (no kerning or positioning). A character the face lacks is
// glyph 0 with the missing glyph's own advance.
std::vector<PlacedGlyph> pdf_layout_glyphs(const FontFace& face, std::string_view text);

// The measured width of `text` at `size`: the advances summed as an
// unsigned 32-bit integer, then in single precision × size ÷ units per em.
float pdf_text_width(const FontFace& face, std::string_view text, float size);

// Breaks `text` into lines whose measured width at `size` does not exceed
// `max_width`, as far as the break rules allow: every line feed ends a line;
// a break is allowed at a space and between any other two characters except
// before a Thai mark or vowel that never begins a line (U+0E31, U+0E33 to
// U+0E3A, U+0E47 to U+0E4D) and after a Thai leading vowel (U+0E40 to
// U+0E44). A cut prefers the latest space; a cut line loses its trailing and
// the next line its leading white space. A line that is too wide before any
// break position was found stays whole. An empty text gives one empty line.
std::vector<std::string> wrap_text_lines(const FontFace& face, std::string_view text, float size,
                                         float max_width);

// Lays `text` out with the face `bold` selects, records its glyphs (all but
// glyph 0) in that face's `used_glyphs` (a later record of a glyph replaces
// an earlier one) and gives the glyph string, two bytes per glyph, high
// byte first; none when the text gives no glyphs.
std::optional<std::string> pdf_encode_text(ReportDocument& document, bool bold, std::string_view text);

// Appends one text object to `content`: fill grey, font F0 or F1 at `size`,
// the baseline's left end at layout (x, y), the glyph string, then the fill
// back to black.
void pdf_draw_text(std::string& content, float x, float y, float size, bool bold, float grey,
                   std::string_view glyph_bytes);

// Appends a horizontal rule across the text column at layout height `y`:
// stroke grey (not reset afterwards), line width 0.5.
void pdf_rule(ReportDocument& document, float y, float grey);

// Moves the current content (without a trailing line feed) to `pages` and
// starts an empty page.
void pdf_new_page(ReportDocument& document);

}  // namespace kavrin::exports
