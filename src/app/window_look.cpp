/*
 * Serves the window's look from constant tables: the accessors return spans over file-local
 * arrays, and darken_fill passes three colour channels through one shared rule. The tables refer
 * to each other by value, so a family finds its font by name and a text style finds its family by
 * enum.
 */
#include "app/window_look.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kavrin::app {
namespace {

// The names are the keys that kFamilies uses below; renaming one here means renaming it there too.
constexpr std::array<FontEntry, 2> kFonts{{{"sarabun", 0}, {"sarabun-bold", 1}}};

constexpr std::array<FamilyEntry, 3> kFamilies{{{FontFamily::Proportional, "sarabun", true},
                                                {FontFamily::Monospace, "sarabun", false},
                                                {FontFamily::Bold, "sarabun-bold", true}}};

constexpr std::array<TextStyleSpec, 5> kTextStyles{{{TextStyle::Heading, 26, FontFamily::Proportional},
                                                    {TextStyle::Body, 17, FontFamily::Proportional},
                                                    {TextStyle::Button, 17, FontFamily::Proportional},
                                                    {TextStyle::Small, 14, FontFamily::Proportional},
                                                    {TextStyle::Monospace, 16, FontFamily::Monospace}}};

// The ranges are not sorted by code point (U+E000 stands before U+2026), so a lookup must scan
// them all. A single glyph has first equal to last.
constexpr std::array<GlyphRange, 9> kGlyphs{{{0x0020, 0x00FF},
                                             {0x0E00, 0x0E7F},
                                             {0xE000, 0xE925},
                                             {0x2026, 0x2026},
                                             {0x2022, 0x2022},
                                             {0x2192, 0x2192},
                                             {0x0394, 0x0394},
                                             {0x25B2, 0x25B2},
                                             {0x25BC, 0x25BC}}};

std::uint8_t darken_channel(std::uint8_t v) {
  // The product is rounded to float first: 255 gives 229.5 and so 230, while a product kept in
  // double would stay just below 229.5 and give 229.
  const float scaled = static_cast<float>(v) * 0.9f;
  const float rounded = std::round(scaled);  // halves away from zero
  return static_cast<std::uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
}

}  // namespace

// The arrays have static storage, so the spans stay valid for the whole run.
std::span<const FontEntry> window_fonts() { return kFonts; }
std::span<const FamilyEntry> window_font_families() { return kFamilies; }
std::span<const TextStyleSpec> window_text_styles() { return kTextStyles; }
std::span<const GlyphRange> window_glyph_ranges() { return kGlyphs; }

Rgba darken_fill(Rgba fill) {
  return Rgba{darken_channel(fill.r), darken_channel(fill.g), darken_channel(fill.b), fill.a};
}

}  // namespace kavrin::app
