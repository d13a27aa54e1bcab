/*
 * Pins the fixed look of the window: its two fonts, the size of each text style, the glyph ranges
 * and the darker widget fills. Fonts and styles are compared by position, so reordering either
 * list fails here even if the entries are the same.
 */
#include "app/window_look.h"

#include <gtest/gtest.h>

#include "exports/builtin_fonts.h"

namespace kavrin::app {
namespace {

bool covers(char32_t cp) {
  for (const GlyphRange& r : window_glyph_ranges()) {
    // Both ends of a range are inclusive, so U+E925 can be the last covered code point while
    // U+E926 is outside.
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
}

TEST(WindowLook, BothDerivedFacesAreNamed) {
  const auto fonts = window_fonts();
  ASSERT_EQ(fonts.size(), 2u);
  EXPECT_EQ(fonts[0].name, "sarabun");
  EXPECT_EQ(fonts[1].name, "sarabun-bold");
  // The same index selects the font's name and its bytes, so the two built-in tables must stay in
  // step.
  EXPECT_EQ(exports::kBuiltinFontNames[fonts[0].builtin_index], "regular");
  EXPECT_EQ(exports::kBuiltinFontNames[fonts[1].builtin_index], "bold");
  for (const FontEntry& f : fonts) EXPECT_FALSE(exports::builtin_font_bytes(f.builtin_index).empty());
}

TEST(WindowLook, EveryTextStyleHasItsSize) {
  const std::vector<std::pair<TextStyle, float>> expected{{TextStyle::Heading, 26}, {TextStyle::Body, 17},
                                                          {TextStyle::Button, 17}, {TextStyle::Small, 14},
                                                          {TextStyle::Monospace, 16}};
  const auto styles = window_text_styles();
  ASSERT_EQ(styles.size(), expected.size());
  for (std::size_t i = 0; i < styles.size(); ++i) {
    EXPECT_EQ(styles[i].style, expected[i].first);
    EXPECT_EQ(styles[i].size, expected[i].second);
  }
  EXPECT_EQ(styles[4].family, FontFamily::Monospace);
}

TEST(WindowLook, GlyphRangesCoverThaiShapingFormsAndSymbols) {
  // Includes the last assigned Thai character, U+0E5B, and both ends of the private-use block that
  // holds the shaping forms.
  for (char32_t cp : {U'ก', U'\u0E5B', U'\uE000', U'\uE925', U'…', U'•', U'→', U'Δ', U'▲', U'▼', U'A'}) {
    EXPECT_TRUE(covers(cp)) << static_cast<unsigned>(cp);
  }
  EXPECT_FALSE(covers(U'\uE926'));
}

// Colour channels fall to nine tenths with halves rounded up: 248 gives 223.2 and so 223, 165
// gives 148.5 and so 149. Alpha stays as it was, and a fill with alpha 0 is still darkened.
TEST(WindowLook, WidgetFillsAreDarkened) {
  struct Case {
    Rgba in, out;
  };
  for (const Case& c : std::vector<Case>{{{248, 248, 248, 255}, {223, 223, 223, 255}},
                                         {{230, 230, 230, 255}, {207, 207, 207, 255}},
                                         {{220, 220, 220, 128}, {198, 198, 198, 128}},
                                         {{165, 165, 165, 255}, {149, 149, 149, 255}},
                                         {{255, 5, 0, 0}, {230, 5, 0, 0}}}) {
    EXPECT_EQ(darken_fill(c.in), c.out);
  }
  EXPECT_EQ(kFaintBackground, (Rgba{240, 240, 240, 255}));
}

}  // namespace
}  // namespace kavrin::app
