/*
 * Checks the text layer of the PDF, from written numbers and strings through drawing operators and
 * glyph layout to line breaking. Text is first laid out as glyphs, then encoded as two bytes per
 * glyph, and those bytes are drawn into the page's content. Encoding also records the glyphs in
 * the document's map for the chosen font, 0 for regular and 1 for bold. Wrapping works on the
 * unshaped text and measures it with the same font, so its lines still hold the original
 * characters.
 */
#include "exports/pdf_text.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exports/exports_testutil.h"
#include "exports/pdf_syntax.h"
#include "exports/thai_shaping.h"

namespace kavrin::exports {
namespace {

using testing::builtin_fonts;
using testing::code_points;
using testing::regular_face;
using testing::utf8;

ReportDocument new_document() { return ReportDocument(builtin_fonts()); }

// Two bytes per glyph, high byte first, so 0x01A2 becomes 01 A2. The expected strings are built
// here and not with the encoder under test.
std::string glyph_bytes(std::initializer_list<std::uint16_t> glyphs) {
  std::string out;
  for (std::uint16_t g : glyphs) {
    out.push_back(static_cast<char>(g >> 8));
    out.push_back(static_cast<char>(g & 0xFF));
  }
  return out;
}

// ---- written forms ----

TEST(PdfSyntax, NumbersAreIntegersOrTheShortestRoundTripDecimal) {
  // PDF has no exponent form, so 1e-7 has to be written out in digits. A whole number has no
  // decimal point, and NaN is written as 0 to keep the output valid syntax.
  const std::pair<float, const char*> cases[] = {
      {13.0f, "13"},        {0.0f, "0"},           {-2.0f, "-2"},       {0.35f, "0.35"},
      {801.89f, "801.89"},  {555.28f, "555.28"},   {0.5f, "0.5"},       {1e-7f, "0.0000001"},
      {-12.25f, "-12.25"},  {841.89f - 100.0f, "741.89"},               {NAN, "0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(pdf_number(value), text) << value;
  // Integral values beyond the 32-bit range are written out in full.
  EXPECT_EQ(pdf_number(4294967296.0f), "4294967296");
}

TEST(PdfSyntax, StringsAreLiteralBelow0x80AndUpperCaseHexOtherwise) {
  // One byte of 0x80 or more turns the whole string into hex. Below that, parentheses and
  // backslashes are escaped and control bytes become three octal digits. The first case gives its
  // length because the zero byte would otherwise end the string.
  const std::pair<std::string, const char*> cases[] = {
      {std::string("\x00\x41", 2), "(\\000A)"},
      {"a(b)c\\", "(a\\(b\\)c\\\\)"},
      {"\x1F\x7F\n", "(\\037\\177\\012)"},
      {"", "()"},
      {"\xFF", "<FF>"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(pdf_string(bytes), text);
  EXPECT_EQ(pdf_string(glyph_bytes({0x01A2, 0x0005})), "<01A20005>");
  EXPECT_EQ(pdf_string(glyph_bytes({0x0E5A, 0xFF00})), "<0E5AFF00>");
}

// ---- drawing ----

TEST(PdfDrawText, WritesOneTextObjectInPdfSpace) {
  std::string content;
  pdf_draw_text(content, 40, 40, 13, true, 0, glyph_bytes({0x01A2, 0x0005}));
  // The y of 40 from the top becomes 841.89 - 40 = 801.89 from the bottom, and bold selects F1.
  // The closing operator sets the fill back to black, so the grey does not carry over into what
  // follows.
  const std::string first = "0 g\nBT\n/F1 13 Tf\n1 0 0 1 40 801.89 Tm\n<01A20005> Tj\nET\n0 g";
  EXPECT_EQ(content, first);
  // A second operation is joined with one line feed; regular is F0.
  pdf_draw_text(content, 52.5f, 100, 9.5f, false, 0.35f, glyph_bytes({0x0021}));
  // Both bytes of glyph 0x0021 are below 0x80, so it is written as a literal: an octal zero byte
  // and an exclamation mark.
  EXPECT_EQ(content, first + "\n0.35 g\nBT\n/F0 9.5 Tf\n1 0 0 1 52.5 741.89 Tm\n(\\000!) Tj\nET\n0 g");
}

TEST(PdfRule, DrawsAcrossTheTextColumn) {
  ReportDocument doc = new_document();
  pdf_rule(doc, 100, 0.35f);
  EXPECT_EQ(doc.content, "0.35 G\n0.5 w\n40 741.89 m\n555.28 741.89 l\nS");
}

TEST(PdfNewPage, MovesTheContentWithoutATrailingLineFeedAndStartsAnEmptyPage) {
  ReportDocument doc = new_document();
  EXPECT_GE(doc.content.capacity(), kContentCapacity);
  pdf_rule(doc, 10, 0);
  // The extra line feed stands for content that ends in one; it must be gone from the finished
  // page. The second call below then closes a page with nothing on it, which is still kept as an
  // empty page.
  doc.content += '\n';
  pdf_new_page(doc);
  pdf_new_page(doc);
  ASSERT_EQ(doc.pages.size(), 2u);
  EXPECT_EQ(doc.pages[0], "0 G\n0.5 w\n40 831.89 m\n555.28 831.89 l\nS");
  EXPECT_EQ(doc.pages[1], "");
  EXPECT_TRUE(doc.content.empty());
  // Moving a string out may take its buffer along, so the room has to be reserved again for the
  // new page.
  EXPECT_GE(doc.content.capacity(), kContentCapacity);
}

// ---- layout and encoding ----

TEST(PdfLayoutGlyphs, RecordsShapedFormsAsTheCharactersTheyStandFor) {
  const FontFace& face = regular_face();
  // SARA AM is split into NIKHAHIT and SARA AA, and the NIKHAHIT joins MAI THO in one combined
  // glyph. That glyph keeps both characters, the second as its companion, and has no advance since
  // it sits above the consonant.
  const std::vector<PlacedGlyph> glyphs = pdf_layout_glyphs(face, utf8(U"\u0E19\u0E49\u0E33"));
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs[0], (PlacedGlyph{0x0E19, std::nullopt, face.glyph_for(0x0E19), face.advance(face.glyph_for(0x0E19))}));
  EXPECT_EQ(glyphs[1], (PlacedGlyph{0x0E49, 0x0E4D, face.glyph_for(0xE8B1), 0}));
  EXPECT_EQ(glyphs[2], (PlacedGlyph{0x0E32, std::nullopt, face.glyph_for(0x0E32), face.advance(face.glyph_for(0x0E32))}));
  // Advances are in thousandths of the font size, so the sum is multiplied by 10 and divided by
  // 1000. The mark adds nothing.
  EXPECT_EQ(pdf_text_width(face, utf8(U"\u0E19\u0E49\u0E33"), 10),
            static_cast<float>(glyphs[0].advance + glyphs[2].advance) * 10.0f / 1000.0f);
}

TEST(PdfLayoutGlyphs, ACharacterTheFontLacksIsGlyphZeroWithItsAdvance) {
  const FontFace& face = regular_face();
  const std::vector<PlacedGlyph> glyphs = pdf_layout_glyphs(face, "\xE4\xB8\x80");  // U+4E00
  ASSERT_EQ(glyphs.size(), 1u);
  // Glyph 0 is the font's sign for a missing character. It still takes up space, so measured and
  // drawn widths agree.
  EXPECT_EQ(glyphs[0].glyph, 0);
  EXPECT_EQ(glyphs[0].advance, face.advance(0));
  EXPECT_GT(glyphs[0].advance, 0);
}

TEST(PdfEncodeText, DrawingThaiRecordsItsShapedGlyphsInTheSelectedFont) {
  ReportDocument doc = new_document();
  const FontFace& face = doc.face(false);
  const std::string patient = utf8(U"\u0E1C\u0E39\u0E49\u0E1B\u0E48\u0E27\u0E22");
  const std::optional<std::string> bytes = pdf_encode_text(doc, false, patient);
  ASSERT_TRUE(bytes);
  // The shaped text uses private-use codes for the moved marks, one for each original character.
  // The two strings therefore line up by index, and the map must give back the original Thai
  // character, not the private code.
  const std::u32string shaped = U"\u0E1C\uE380\uE3AF\u0E1B\uE48E\u0E27\u0E22";
  const std::u32string original = U"\u0E1C\u0E39\u0E49\u0E1B\u0E48\u0E27\u0E22";
  std::string expected_bytes;
  for (std::size_t i = 0; i < shaped.size(); ++i) {
    const std::uint16_t glyph = face.glyph_for(shaped[i]);
    expected_bytes += glyph_bytes({glyph});
    ASSERT_TRUE(doc.used_glyphs[0].count(glyph)) << i;
    EXPECT_EQ(doc.used_glyphs[0].at(glyph), (UsedGlyph{face.advance(glyph), original[i], std::nullopt})) << i;
  }
  EXPECT_EQ(*bytes, expected_bytes);
  // The sizes agree because the seven glyphs all differ; a repeated glyph would share one entry.
  EXPECT_EQ(doc.used_glyphs[0].size(), shaped.size());
  EXPECT_TRUE(doc.used_glyphs[1].empty());

  pdf_draw_text(doc.content, 40, 40, 13, false, 0, *bytes);
  EXPECT_NE(doc.content.find("/F0 13 Tf"), std::string::npos);
}

TEST(PdfEncodeText, CombinedFormsKeepTheirCompanionAndBoldUsesItsOwnMap) {
  ReportDocument doc = new_document();
  ASSERT_TRUE(pdf_encode_text(doc, true, utf8(U"\u0E19\u0E49\u0E33")));
  const std::uint16_t combined = doc.face(true).glyph_for(0xE8B1);
  ASSERT_TRUE(doc.used_glyphs[1].count(combined));
  // The entry keeps both characters of the combined glyph. It goes into the bold map only, since
  // glyph numbers belong to one font.
  EXPECT_EQ(doc.used_glyphs[1].at(combined), (UsedGlyph{0, 0x0E49, 0x0E4D}));
  EXPECT_TRUE(doc.used_glyphs[0].empty());
}

TEST(PdfEncodeText, EmptyTextGivesNothingAndAMissingGlyphIsNotRecorded) {
  ReportDocument doc = new_document();
  // Empty text gives no value at all, while a character the font lacks gives two zero bytes to
  // draw. Such a glyph stays out of the map, which is keyed by glyph and would hold one character
  // for all missing ones.
  EXPECT_EQ(pdf_encode_text(doc, false, ""), std::nullopt);
  const std::optional<std::string> bytes = pdf_encode_text(doc, false, "\xE4\xB8\x80");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string(2, '\0'));
  EXPECT_TRUE(doc.used_glyphs[0].empty());
}

TEST(PdfEncodeText, TwoCharactersOfOneGlyphLeaveTheLaterOnesEntry) {
  // MAI EK without an upper vowel is drawn with Laksaman's low MAI EK,
  // which U+F70A also names.
  for (bool low_first : {true, false}) {
    // A fresh document for each order, so that the entry seen at the end comes from these two
    // calls alone.
    ReportDocument doc = new_document();
    const std::string low = utf8(U"\uF70A");
    const std::string ko_mai_ek = utf8(U"\u0E01\u0E48");
    ASSERT_TRUE(pdf_encode_text(doc, false, low_first ? low : ko_mai_ek));
    ASSERT_TRUE(pdf_encode_text(doc, false, low_first ? ko_mai_ek : low));
    const std::uint16_t glyph = doc.face(false).glyph_for(0xF70A);
    ASSERT_EQ(doc.face(false).glyph_for(0xE009), glyph);
    // The map has one entry per glyph and the later text overwrites it. With the low form first,
    // the entry ends as U+0E48; the other way round it ends as U+F70A.
    EXPECT_EQ(doc.used_glyphs[0].at(glyph).ch, low_first ? 0x0E48u : 0xF70Au);
  }
}

// ---- line breaking ----

struct WrapCase {
  // Also used as the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  std::u32string text;
  // The maximum width is the measured width of this text, plus `extra`.
  std::u32string width_of;
  // A small positive value keeps rounding from rejecting a line that just fits; a negative one
  // makes the width narrower than the measured text.
  float extra;
  std::vector<std::u32string> expected;
};

// GoogleTest finds this by argument lookup and prints the name in its messages instead of the raw
// bytes of the case.
void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class WrapTextLines : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTextLines, BreaksAsTheRulesAllow) {
  const WrapCase& c = GetParam();
  constexpr float kSize = 10;
  const float max_width = pdf_text_width(regular_face(), utf8(c.width_of), kSize) + c.extra;
  std::vector<std::u32string> lines;
  for (const std::string& line : wrap_text_lines(regular_face(), utf8(c.text), kSize, max_width))
    lines.push_back(code_points(line));
  EXPECT_EQ(lines, c.expected);
}

// In the case of the overflowing second word, the line is full after "hello wo", so the cut goes
// back to the space, which is dropped. If the text overflows before the first allowed break, it
// stays whole, even when a space comes later, as in "WWW ab". The last case does the same: the
// width holds only the leading vowel, which may not be parted from its consonant, so no cut is
// made.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapTextLines,
    ::testing::Values(
        WrapCase{"EmptyTextIsOneEmptyLine", U"", U"abc", 0, {U""}},
        WrapCase{"LineFeedsEndLinesAndAFinalOneGivesAnEmptyLine", U"alpha\nbeta\n", U"alphabeta", 0,
                 {U"alpha", U"beta", U""}},
        WrapCase{"CarriageReturnsStay", U"a\r\nb", U"abc", 0, {U"a\r", U"b"}},
        WrapCase{"CutBeforeTheSpaceWhenTheSecondWordOverflows", U"hello world", U"hello wo", 0,
                 {U"hello", U"world"}},
        WrapCase{"OverlongWordIsCutBetweenLetters", U"mmmmmmmmmm", U"mmm", 0.001f,
                 {U"mmm", U"mmm", U"mmm", U"m"}},
        WrapCase{"CutLinesLoseTrailingSpacesTheLastKeepsThem", U"aa  bb ", U"aa  b", -0.01f, {U"aa", U"bb "}},
        WrapCase{"TooWideBeforeAnyBreakStaysWhole", U"WWW ab", U"W", -1.0f, {U"WWW ab"}},
        // Thai without spaces.
        WrapCase{"ThaiCutBetweenSyllables", U"\u0E40\u0E01\u0E40\u0E01", U"\u0E40\u0E01", 0.001f,
                 {U"\u0E40\u0E01", U"\u0E40\u0E01"}},
        WrapCase{"ThaiNeverCutBeforeSaraAm", U"\u0E01\u0E01\u0E33", U"\u0E01\u0E01", 0.001f,
                 {U"\u0E01", U"\u0E01\u0E33"}},
        WrapCase{"ThaiNeverCutAfterALeadingVowel", U"\u0E01\u0E40\u0E01", U"\u0E01\u0E40", 0.001f,
                 {U"\u0E01", U"\u0E40\u0E01"}},
        WrapCase{"ThaiLeadingVowelTooWideAloneStaysWithItsConsonant", U"\u0E40\u0E01\u0E40\u0E01", U"\u0E40", 0,
                 {U"\u0E40\u0E01\u0E40\u0E01"}}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

TEST(WrapTextLinesThai, ASentenceWithoutSpacesNeverSplitsAMarkFromItsSyllable) {
  const std::u32string text = U"\u0E1C\u0E39\u0E49\u0E1B\u0E48\u0E27\u0E22\u0E17\u0E35\u0E48\u0E40\u0E02\u0E49"
                              U"\u0E32\u0E23\u0E31\u0E1A\u0E01\u0E32\u0E23\u0E23\u0E31\u0E01\u0E29\u0E32\u0E43"
                              U"\u0E19\u0E42\u0E23\u0E07\u0E1E\u0E22\u0E32\u0E1A\u0E32\u0E25\u0E19\u0E49\u0E33";
  // At size 12 a width of 40 holds only a few letters, which forces many cuts in a sentence
  // without a single space.
  const std::vector<std::string> lines = wrap_text_lines(regular_face(), utf8(text), 12, 40);
  ASSERT_GT(lines.size(), 3u);
  std::u32string joined;
  for (const std::string& line : lines) {
    const std::u32string cps = code_points(line);
    ASSERT_FALSE(cps.empty());
    const char32_t first = cps.front();
    const char32_t last = cps.back();
    // No line may begin with a vowel sign or tone mark that belongs to the consonant before it,
    // nor with SARA AM.
    EXPECT_FALSE(first == 0x0E31 || (first >= 0x0E33 && first <= 0x0E3A) || (first >= 0x0E47 && first <= 0x0E4D))
        << line;
    // These are the leading vowels. They are written before their consonant, so one at the end of
    // a line would be cut off from it.
    EXPECT_FALSE(last >= 0x0E40 && last <= 0x0E44) << line;
    joined += cps;
  }
  // With no spaces to drop at the cuts, the lines joined together must give back the whole text.
  EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace kavrin::exports
