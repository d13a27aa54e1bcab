/*
 * Turns font bytes into a FontFace of plain tables by way of FreeType. parse opens a library and a
 * face, rejects unusable ones, then copies the advances, the character map, the box and the
 * vertical metrics in turn; both handles are released on every way out. glyph_for and
 * character_map then read two copied tables: an array indexed by character below U+10000 and a
 * pair list above it, which parse must leave sorted and free of duplicates. Glyph 0 stands for an
 * unmapped character throughout.
 */
#include "exports/font_face.h"

#include <algorithm>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

namespace kavrin::exports {
namespace {

// FreeType's own messages, generated from its error list (the library may
// be built without FT_Error_String).
#undef FTERRORS_H_
// With its include guard undefined, the error header expands again under these macros, so that its
// list becomes the initializer of the array below.
#define FT_ERRORDEF(e, v, s) {e, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
const struct {
  int code;
  const char* message;
} kFreeTypeErrors[] =
#include FT_ERRORS_H

std::string freetype_message(FT_Error error) {
  // The closing entry has a null message, which must not be turned into a string; a code without a
  // message falls through to the numbered text.
  for (const auto& e : kFreeTypeErrors)
    if (e.message && e.code == error) return e.message;
  return fmt::format("FreeType error {}", error);
}

struct LibraryDone {
  void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FaceDone {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// The Apple Unicode platform is accepted with any encoding id, the Microsoft one only with its two
// Unicode encodings, so symbol and legacy code page subtables are left out.
bool is_unicode_charmap(const FT_CharMap map) {
  if (map->platform_id == TT_PLATFORM_APPLE_UNICODE) return true;
  return map->platform_id == TT_PLATFORM_MICROSOFT &&
         (map->encoding_id == TT_MS_ID_UNICODE_CS || map->encoding_id == TT_MS_ID_UCS_4);
}

// Keeps an advance inside 16 bits instead of letting it wrap: -5 becomes 0 and 70000 becomes
// 65535.
std::uint16_t clamp_u16(FT_Long v) {
  return static_cast<std::uint16_t>(std::clamp<FT_Long>(v, 0, std::numeric_limits<std::uint16_t>::max()));
}

}  // namespace

Result<FontFace, std::string> FontFace::parse(std::span<const std::uint8_t> bytes) {
  auto fail = [](std::string message) { return Err{"font: " + message}; };
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max()))
    return fail("the font file is too large");
  FT_Library raw_lib = nullptr;
  if (FT_Error e = FT_Init_FreeType(&raw_lib)) return fail(freetype_message(e));
  std::unique_ptr<FT_LibraryRec_, LibraryDone> lib(raw_lib);
  FT_Face raw_face = nullptr;
  // FreeType reads from `bytes` without copying them, so they must stay alive as long as the face
  // does; the face ends with this call.
  if (FT_Error e = FT_New_Memory_Face(lib.get(), bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &raw_face))
    return fail(freetype_message(e));
  // Declared after `lib` so that it is destroyed first: closing the library also frees its faces,
  // and a later FT_Done_Face would touch freed memory.
  std::unique_ptr<FT_FaceRec_, FaceDone> face(raw_face);
  if (!FT_IS_SFNT(face.get()) || !FT_IS_SCALABLE(face.get()) || face->units_per_EM == 0)
    return fail("not a scalable TrueType face");
  // At most 65536 glyphs means that ids run up to 65535, so the casts to 16 bits below lose
  // nothing.
  if (face->num_glyphs <= 0 || face->num_glyphs > 0x10000) return fail("no usable glyph count");

  FontFace out;
  out.units_per_em_ = face->units_per_EM;

  const auto glyphs = static_cast<FT_UInt>(face->num_glyphs);
  std::vector<FT_Fixed> advances(glyphs);
  // FT_LOAD_NO_SCALE yields plain font units; no size has been set on the face.
  if (FT_Error e = FT_Get_Advances(face.get(), 0, glyphs, FT_LOAD_NO_SCALE, advances.data()))
    return fail(freetype_message(e));
  out.advances_.reserve(glyphs);
  for (FT_Fixed a : advances) out.advances_.push_back(clamp_u16(a));

  // The first Unicode subtable that maps a character decides its glyph.
  out.bmp_.assign(0x10000, 0);
  std::vector<bool> seen(0x10000, false);
  for (FT_Int i = 0; i < face->num_charmaps; ++i) {
    FT_CharMap map = face->charmaps[i];
    // Selecting a subtable can fail, as it does for one that holds only variation sequences; the
    // next one is then tried.
    if (!is_unicode_charmap(map) || FT_Set_Charmap(face.get(), map) != 0) continue;
    FT_UInt glyph = 0;
    for (FT_ULong c = FT_Get_First_Char(face.get(), &glyph); glyph != 0; c = FT_Get_Next_Char(face.get(), c, &glyph)) {
      // Skipped before `seen` is set, so a later subtable may still supply a valid glyph for this
      // character.
      if (glyph >= glyphs) continue;
      if (c < 0x10000) {
        if (!seen[c]) {
          seen[c] = true;
          out.bmp_[c] = static_cast<std::uint16_t>(glyph);
        }
      } else if (c <= 0x10FFFF) {
        out.astral_.emplace_back(static_cast<char32_t>(c), static_cast<std::uint16_t>(glyph));
      }
    }
  }
  // Keep the first subtable's glyph for a character mapped twice.
  std::stable_sort(out.astral_.begin(), out.astral_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // If the first subtable maps U+1F600 to glyph 5 and the second to 9, the stable sort leaves 5 in
  // front and unique drops 9.
  out.astral_.erase(std::unique(out.astral_.begin(), out.astral_.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    out.astral_.end());

  out.box_ = {static_cast<std::int16_t>(face->bbox.xMin), static_cast<std::int16_t>(face->bbox.yMin),
              static_cast<std::int16_t>(face->bbox.xMax), static_cast<std::int16_t>(face->bbox.yMax)};

  // Read from the tables themselves: FreeType's face->ascender prefers hhea
  // even when the face asks for its typographic metrics.
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face.get(), FT_SFNT_OS2));
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face.get(), FT_SFNT_HHEA));
  const bool use_typo = os2 && os2->version >= 4 && (os2->fsSelection & (1u << 7)) != 0;
  const std::int16_t hhea_ascent = hhea ? hhea->Ascender : 0;
  const std::int16_t hhea_descent = hhea ? hhea->Descender : 0;
  if (use_typo) {
    out.ascent_ = os2->sTypoAscender;
    out.descent_ = os2->sTypoDescender;
  } else {
    out.ascent_ = hhea_ascent;
    // A zero counts as not stated, and ascent and descent fall back separately, so they can come
    // from different tables. The Windows descent is positive downwards, hence the sign change: 200
    // becomes -200.
    if (out.ascent_ == 0 && os2)
      out.ascent_ = os2->sTypoAscender != 0 ? os2->sTypoAscender : static_cast<std::int16_t>(os2->usWinAscent);
    out.descent_ = hhea_descent;
    if (out.descent_ == 0 && os2)
      out.descent_ = os2->sTypoDescender != 0 ? os2->sTypoDescender
                                              : static_cast<std::int16_t>(-static_cast<int>(os2->usWinDescent));
  }
  out.cap_height_ = os2 && os2->version >= 2 && os2->version != 0xFFFF ? os2->sCapHeight : 700;
  return out;
}

std::uint16_t FontFace::glyph_for(char32_t c) const {
  // The array is empty only in a face that parse did not fill.
  if (c < 0x10000) return bmp_.empty() ? 0 : bmp_[c];
  auto it = std::lower_bound(astral_.begin(), astral_.end(), c,
                             [](const auto& entry, char32_t key) { return entry.first < key; });
  return it != astral_.end() && it->first == c ? it->second : 0;
}

std::vector<std::pair<char32_t, std::uint16_t>> FontFace::character_map() const {
  std::vector<std::pair<char32_t, std::uint16_t>> out;
  for (std::size_t c = 0; c < bmp_.size(); ++c)
    if (bmp_[c] != 0) out.emplace_back(static_cast<char32_t>(c), bmp_[c]);
  out.insert(out.end(), astral_.begin(), astral_.end());
  return out;
}

}  // namespace kavrin::exports
