/*
 * Checks the built-in faces and the parser that reads them. The first group asks each face for
 * glyphs by code point and compares glyph numbers and advances, since shaped text depends on
 * private-use forms being mapped. The metrics group copies the regular face, overwrites single
 * table fields and parses the copy again, so each fallback for ascent, descent and capital height
 * can be reached. The last group feeds the parser input that is not a complete font and checks its
 * error text.
 */
#include "exports/font_face.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exports/builtin_fonts.h"
#include "exports/exports_testutil.h"
#include "exports/thai_shaping.h"

namespace kavrin::exports {
namespace {

using testing::builtin_fonts;

// Rightwards arrow, Greek capital delta, and the up and down triangles.
constexpr char32_t kSymbols[] = {0x2192, 0x0394, 0x25B2, 0x25BC};

// Glyph 0 is the missing-glyph box, so a mapped character must give something else. U+E926 must
// stay unmapped.
TEST(BuiltinFonts, MapEveryShapingFormAndSymbolToARealGlyph) {
  for (const DocumentFont& font : builtin_fonts()) {
    for (char32_t c = kFirstThaiForm; c <= kLastThaiForm; ++c)
      ASSERT_NE(font.face.glyph_for(c), 0) << std::hex << unsigned{c};
    // Streaming a char32_t is not allowed in C++20, so the code point goes out as unsigned, in
    // hex.
    for (char32_t c : kSymbols) EXPECT_NE(font.face.glyph_for(c), 0) << std::hex << unsigned{c};
    EXPECT_EQ(font.face.glyph_for(0xE926), 0);
  }
}

// Marks are drawn over or under a base and must not move the pen. A consonant form must advance
// like its base, or a line's width would change when shaping swaps one for the other.
TEST(BuiltinFonts, MarkFormsHaveNoAdvanceAndConsonantFormsKeepTheConsonants) {
  for (const DocumentFont& font : builtin_fonts()) {
    const FontFace& face = font.face;
    for (char32_t c = kFirstThaiForm; c <= 0xE917; ++c)
      ASSERT_EQ(face.advance(face.glyph_for(c)), 0) << std::hex << unsigned{c};
    for (const BaseForm& row : base_forms())
      EXPECT_EQ(face.advance(face.glyph_for(row.form)), face.advance(face.glyph_for(row.base)))
          << std::hex << unsigned{row.form};
    // The symbols and the consonants take room.
    for (char32_t c : kSymbols) EXPECT_GT(face.advance(face.glyph_for(c)), 0) << std::hex << unsigned{c};
  }
}

struct GlyphChoice {
  // Printed on failure, since all rows run inside one test.
  const char* name;
  char32_t form;
  char32_t drawn_as;  // the Laksaman character whose glyph the form uses
};

// The positioned Laksaman variants (WTT private-use code points) each form
// is drawn with.
const GlyphChoice kGlyphChoices[] = {
    {"UpperVowelPlain", 0xE000, 0x0E31},
    {"ToneWithoutUpperMarkIsLow", 0xE009, 0xF70A},
    {"ToneAfterUpperVowelIsItself", 0xE014, 0x0E48},
    {"UpperVowelAfterTallConsonantMovesLeft", 0xE485, 0xF710},
    {"UpperVowelAfterTallConsonantAndLowerVowelMovesLeft", 0xE4B3, 0xF710},
    {"SaraIiAfterTallConsonantMovesLeft", 0xE487, 0xF702},
    {"ToneAfterTallConsonantIsLowLeft", 0xE48E, 0xF705},
    {"ToneOverUpperVowelOfTallConsonantIsLeft", 0xE49E, 0xF713},
    {"LowerVowelUnderTailedConsonantMovesDown", 0xE5EE, 0xF718},
    {"LowerVowelUnderYoYingIsItself", 0xE274, 0x0E38},
    {"YoYingWithLowerVowelLosesItsTail", 0xE919, 0xF70F},
    {"YoYingWithBothLosesItsTail", 0xE918, 0xF70F},
    {"ThoThanWithLowerVowelLosesItsTail", 0xE91F, 0xF700},
    {"DoChadaKeepsItsGlyph", 0xE91B, 0x0E0E},
    {"RuKeepsItsGlyph", 0xE921, 0x0E24},
    {"LoChulaKeepsItsGlyph", 0xE924, 0x0E2C},
};

TEST(BuiltinFonts, FormsUseTheLaksamanVariantForTheirContext) {
  for (const DocumentFont& font : builtin_fonts()) {
    for (const GlyphChoice& c : kGlyphChoices) {
      // Must come first: if neither character were mapped, both lookups would give 0 and the
      // comparison below would pass.
      ASSERT_NE(font.face.glyph_for(c.drawn_as), 0) << c.name;
      EXPECT_EQ(font.face.glyph_for(c.form), font.face.glyph_for(c.drawn_as)) << c.name;
    }
  }
}

TEST(BuiltinFonts, NikhahitToneFormsAreTheirOwnGlyphsPlainAndMovedLeft) {
  for (const DocumentFont& font : builtin_fonts()) {
    const FontFace& face = font.face;
    // Codes from 0xE858 on are laid out in blocks of 8 per class, so class 13 starts at 0xE858 +
    // 104 = 0xE8C0.
    const std::uint16_t plain = face.glyph_for(0xE858);       // class 0, MAI EK
    const std::uint16_t left = face.glyph_for(0xE858 + 8 * 13);  // class 13 (ป)
    EXPECT_NE(plain, left);
    // The combined form must not simply reuse the glyph of the NIKHAHIT or of the tone mark alone,
    // in either position.
    for (char32_t c : {char32_t{0x0E4D}, char32_t{0x0E48}, char32_t{0xF711}, char32_t{0xF713}}) {
      EXPECT_NE(plain, face.glyph_for(c));
      EXPECT_NE(left, face.glyph_for(c));
    }
    // One glyph per tone and side, shared by every class of that side.
    EXPECT_EQ(face.glyph_for(0xE858 + 8 * 1 + 4), plain);
    // Class 15 starts at 0xE8D0 and shares the left glyph. The next code after 0xE858, another
    // tone, must differ from the plain one.
    EXPECT_EQ(face.glyph_for(0xE858 + 8 * 15), left);
    EXPECT_NE(face.glyph_for(0xE859), plain);
  }
}

// ---- metrics, from patched copies of the regular face ----

std::vector<std::uint8_t> regular_bytes() {
  // Returns a copy, so a test can patch it without touching the embedded bytes.
  auto span = builtin_font_bytes(0);
  return {span.begin(), span.end()};
}

std::uint32_t read_u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Font files are big-endian. Widening before the shift keeps a high first byte out of the sign
  // bit of int.
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

std::size_t table_offset(const std::vector<std::uint8_t>& font, const char* tag) {
  // Bytes 4 and 5 hold the table count, and 16-byte records follow from byte 12, each with its tag
  // first and its offset at 8. Record 2 is thus at 44 and its offset at 52.
  const std::size_t tables = std::size_t{font[4]} << 8 | font[5];
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t record = 12 + 16 * i;
    if (std::memcmp(&font[record], tag, 4) == 0) return read_u32(font, record + 8);
  }
  ADD_FAILURE() << "no table " << tag;
  return 0;
}

// Writes the low 16 bits, high byte first: 1100 becomes 04 4C. Table checksums are left as they
// were, so these tests need a parser that accepts stale ones.
void put_u16(std::vector<std::uint8_t>& font, const char* tag, std::size_t field, int value) {
  const std::size_t at = table_offset(font, tag) + field;
  font[at] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  font[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// Field offsets.
constexpr std::size_t kOs2Version = 0, kFsSelection = 62, kTypoAscender = 68, kTypoDescender = 70,
                      kWinAscent = 74, kWinDescent = 76;
constexpr std::size_t kHheaAscender = 4, kHheaDescender = 6;

// One patch and the values expected after it. Descent is negative below the baseline.
struct MetricsCase {
  const char* name;
  void (*patch)(std::vector<std::uint8_t>&);
  int ascent;
  int descent;
};

void no_patch(std::vector<std::uint8_t>&) {}
// The value 0x40 leaves bit 7, USE_TYPO_METRICS, clear.
void typo_bit_off(std::vector<std::uint8_t>& f) { put_u16(f, "OS/2", kFsSelection, 0x40); }
// Bit 7 is defined from OS/2 version 4 on, so under version 3 it must be ignored although it is
// still set.
void version_3(std::vector<std::uint8_t>& f) { put_u16(f, "OS/2", kOs2Version, 3); }
void hhea_zero(std::vector<std::uint8_t>& f) {
  // Needed first: with the bit still set, the typographic values would win and the zeroed hhea
  // fields would prove nothing.
  typo_bit_off(f);
  put_u16(f, "hhea", kHheaAscender, 0);
  put_u16(f, "hhea", kHheaDescender, 0);
}
void hhea_and_typo_zero(std::vector<std::uint8_t>& f) {
  hhea_zero(f);
  put_u16(f, "OS/2", kTypoAscender, 0);
  put_u16(f, "OS/2", kTypoDescender, 0);
  put_u16(f, "OS/2", kWinAscent, 1100);
  // The Windows descent is stored as a positive distance downwards, so 300 is expected back as
  // -300.
  put_u16(f, "OS/2", kWinDescent, 300);
}

// The face states typographic 1279/-376 and hhea 1270/-687.
const MetricsCase kMetricsCases[] = {
    {"TypographicWhenTheFaceAsksForIt", no_patch, 1279, -376},
    {"HheaWithoutTheUseTypoBit", typo_bit_off, 1270, -687},
    {"HheaBelowOs2Version4", version_3, 1270, -687},
    {"TypographicWhenHheaIsZero", hhea_zero, 1279, -376},
    {"WindowsWhenHheaAndTypographicAreZero", hhea_and_typo_zero, 1100, -300},
};

TEST(FontFaceMetrics, AscentAndDescentFollowTheTableRule) {
  for (const MetricsCase& c : kMetricsCases) {
    // A fresh copy per case keeps one patch from leaking into the next.
    std::vector<std::uint8_t> font = regular_bytes();
    c.patch(font);
    auto face = FontFace::parse(font);
    ASSERT_TRUE(face.ok()) << c.name << ": " << face.error();
    EXPECT_EQ(face->ascent(), c.ascent) << c.name;
    EXPECT_EQ(face->descent(), c.descent) << c.name;
  }
}

TEST(FontFaceMetrics, CapHeightAndBoxComeFromTheTables) {
  const FontFace& face = testing::regular_face();
  EXPECT_EQ(face.units_per_em(), 1000);
  EXPECT_EQ(face.cap_height(), 716);
  std::vector<std::uint8_t> font = regular_bytes();
  const std::size_t head = table_offset(font, "head");
  // The cast brings back the sign of a 16-bit field; without it a negative box edge would read as
  // a large positive number. The four edges sit at 36 to 42 in the order xMin, yMin, xMax, yMax.
  auto s16 = [&](std::size_t at) { return static_cast<std::int16_t>(font[head + at] << 8 | font[head + at + 1]); };
  EXPECT_EQ(face.box(), (FontBox{s16(36), s16(38), s16(40), s16(42)}));
  // Without OS/2 version 2 fields the capital height is 700 units.
  put_u16(font, "OS/2", kOs2Version, 1);
  auto old = FontFace::parse(font);
  ASSERT_TRUE(old.ok()) << old.error();
  EXPECT_EQ(old->cap_height(), 700);
}

TEST(FontFaceParse, RefusesWhatIsNoFontWithTheReadersMessage) {
  const std::vector<std::uint8_t> garbage(4096, 0x41);
  auto parsed = FontFace::parse(garbage);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), "font: unknown file format");
  EXPECT_FALSE(FontFace::parse({}).ok());
  std::vector<std::uint8_t> cut = regular_bytes();
  // The first 200 bytes keep the font signature, so unlike the garbage this input looks like a
  // font at the start. The check is on the "font: " prefix alone, not on the full message.
  cut.resize(200);
  auto truncated = FontFace::parse(cut);
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error().rfind("font: ", 0), 0u) << truncated.error();
}

TEST(FontFaceParse, CharacterMapListsWhatGlyphForAnswers) {
  const FontFace& face = testing::regular_face();
  const auto map = face.character_map();
  // An empty map would let the loop below pass without comparing anything.
  ASSERT_FALSE(map.empty());
  for (const auto& [c, glyph] : map) ASSERT_EQ(face.glyph_for(c), glyph);
  EXPECT_NE(face.glyph_for(U'A'), 0);
  EXPECT_EQ(face.glyph_for(0x1F600), 0);
}

}  // namespace
}  // namespace kavrin::exports
