// The window's fonts and visual style as data: which built-in face each
// text style uses, its size, the glyph ranges to load, the colour rule and
// the spacing. The window hands these values to its toolkit; nothing here
// knows the toolkit.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kavrin::app {

// The two font entries: the derived faces built into the program (the
// same files the PDF report embeds).
struct FontEntry {
  std::string_view name;      // "sarabun" or "sarabun-bold"
  std::size_t builtin_index;  // index into exports::builtin_font_bytes
};
std::span<const FontEntry> window_fonts();

enum class FontFamily : std::uint8_t { Proportional, Monospace, Bold };

// Family order: "sarabun" first in the proportional family, last in the
// monospace family; the "sarabun-bold" family holds the bold face alone.
struct FamilyEntry {
  FontFamily family;
  std::string_view font;
  bool first;  // placed ahead of the toolkit's own fonts, else appended
};
std::span<const FamilyEntry> window_font_families();

enum class TextStyle : std::uint8_t { Heading, Body, Button, Small, Monospace };
struct TextStyleSpec {
  TextStyle style;
  float size;
  FontFamily family;
};
std::span<const TextStyleSpec> window_text_styles();

// Inclusive code point ranges loaded from the fonts: Basic Latin and
// Latin-1, Thai, the shaping forms U+E000-U+E925, and "…", "•", "→", "Δ",
// "▲", "▼".
struct GlyphRange {
  char32_t first;
  char32_t last;
};
std::span<const GlyphRange> window_glyph_ranges();

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The darkened widget fill: each of red, green and blue times 0.9 in single
// precision, rounded half away from zero and clamped to 0..255; alpha kept.
Rgba darken_fill(Rgba fill);
// The striped-row background: opaque gray 240.
inline constexpr Rgba kFaintBackground{240, 240, 240, 255};

struct Spacing {
  float item_x = 10, item_y = 8;
  float button_x = 12, button_y = 7;
  float interact_height = 30;
  float icon_width = 20, icon_inner = 12;
  float scroll_bar = 12;
  float tooltip_delay = 0.1f;
};
inline constexpr Spacing kWindowSpacing{};

}  // namespace kavrin::app
