// A TrueType face as the report and the window need it: units per em, the
// Unicode character map, the horizontal advances and the metrics that a PDF
// font descriptor states. Read once with FreeType from the font's bytes and
// kept as plain values, so a face is cheap to query, holds no FreeType
// state and may be read from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kavrin::exports {

struct FontBox {
  std::int16_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  friend bool operator==(const FontBox&, const FontBox&) = default;
};

class FontFace {
 public:
  // Parses face 0 of the file. The error is "font: " and the reader's own
  // message. The bytes are not kept.
  static Result<FontFace, std::string> parse(std::span<const std::uint8_t> bytes);

  std::uint16_t units_per_em() const { return units_per_em_; }
  std::uint32_t glyph_count() const { return static_cast<std::uint32_t>(advances_.size()); }

  // The glyph of `c` from the first Unicode subtable (platform Unicode, or
  // Windows with encoding Unicode BMP or full repertoire) that maps it; 0
  // when none does.
  std::uint16_t glyph_for(char32_t c) const;

  // The horizontal advance in font units (glyphs past the last horizontal
  // metric take its advance); 0 for a glyph id outside the face.
  std::uint16_t advance(std::uint16_t glyph) const {
    return glyph < advances_.size() ? advances_[glyph] : 0;
  }

  // Every (character, glyph) pair of the map, in ascending character order.
  std::vector<std::pair<char32_t, std::uint16_t>> character_map() const;

  // The head table's box.
  FontBox box() const { return box_; }
  // The typographic ascender and descender: OS/2's when the face asks for
  // them (OS/2 version 4 or later with USE_TYPO_METRICS), else hhea's, else
  // OS/2's typographic values, else its Windows values.
  std::int16_t ascent() const { return ascent_; }
  std::int16_t descent() const { return descent_; }
  // OS/2's capital height (version 2 or later), else 700 font units.
  std::int16_t cap_height() const { return cap_height_; }

 private:
  std::uint16_t units_per_em_ = 0;
  // Characters below U+10000 by index; the rest as sorted pairs.
  std::vector<std::uint16_t> bmp_;
  std::vector<std::pair<char32_t, std::uint16_t>> astral_;
  std::vector<std::uint16_t> advances_;
  FontBox box_;
  std::int16_t ascent_ = 0, descent_ = 0, cap_height_ = 0;
};

}  // namespace kavrin::exports
