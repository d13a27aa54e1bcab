/*
 * Checks the shaping of Thai text, which replaces marks, and some consonants under them, by
 * private-use code points for positioned glyphs. The tests first fix the three tables that assign
 * those code points, then the shaping of chosen clusters, then the map that turns a form back into
 * its characters. A final test runs random texts through shaping and back, which ties the three
 * together. The forms are one unbroken range shared by the tables, so adding or moving a row
 * shifts the numbers expected in all parts.
 */
#include "exports/thai_shaping.h"

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "exports/exports_testutil.h"

namespace kavrin::exports {
namespace {

using testing::code_points;
using testing::utf8;

// ---- the tables ----

TEST(ThaiShapingTables, HaveTheirSizesAndFormRanges) {
  // The sizes follow from 24 consonant classes: 24 * (46 + 43) = 2136 marks, and 24 * 2 * 4 = 192
  // tones joined with NIKHAHIT. The ranges follow on without a gap, as 0xE000 + 2135 is 0xE857 and
  // the next table starts at 0xE858.
  ASSERT_EQ(mark_forms().size(), 2136u);
  ASSERT_EQ(nikhahit_tone_forms().size(), 192u);
  ASSERT_EQ(base_forms().size(), 14u);
  EXPECT_EQ(mark_forms().front().form, 0xE000u);
  EXPECT_EQ(mark_forms().back().form, 0xE857u);
  EXPECT_EQ(nikhahit_tone_forms().front().form, 0xE858u);
  EXPECT_EQ(nikhahit_tone_forms().back().form, 0xE917u);
  EXPECT_EQ(base_forms().front().form, 0xE918u);
  EXPECT_EQ(base_forms().back().form, 0xE925u);
}

TEST(ThaiShapingTables, AreStrictlySortedByTheirKeysWithConsecutiveForms) {
  // The order of the tuple is the sort order of the table: class, then whether a lower vowel came
  // before, then the previous mark, then the mark itself.
  auto mark_key = [](const MarkForm& r) { return std::make_tuple(r.cls, r.lower, r.previous, r.mark); };
  for (std::size_t i = 0; i < mark_forms().size(); ++i) {
    EXPECT_EQ(mark_forms()[i].form, 0xE000 + i);
    if (i > 0) {
      // Strictly less also excludes duplicate keys, so a combination can lead to one form at most.
      EXPECT_LT(mark_key(mark_forms()[i - 1]), mark_key(mark_forms()[i])) << i;
    }
  }
  auto tone_key = [](const NikhahitToneForm& r) { return std::make_tuple(r.cls, r.lower, r.tone); };
  for (std::size_t i = 1; i < nikhahit_tone_forms().size(); ++i)
    EXPECT_LT(tone_key(nikhahit_tone_forms()[i - 1]), tone_key(nikhahit_tone_forms()[i])) << i;
}

TEST(ThaiShapingTables, EachClassHas46PlainAnd43LowerRowsWithoutLowerVowelsAfterALowerVowel) {
  // Keyed by class and by whether the rows apply after a lower vowel.
  std::map<std::pair<int, bool>, int> rows;
  for (const MarkForm& r : mark_forms()) {
    ++rows[{r.cls, r.lower}];
    if (r.lower) {
      EXPECT_FALSE(is_lower_vowel(r.mark)) << std::hex << unsigned{r.form};
    }
    // A previous mark matters just for the marks that stack above it. THANTHAKHAT (U+0E4C) has
    // such rows as well, so is_tone_mark has to accept it.
    if (r.previous != 0) {
      EXPECT_TRUE(is_tone_mark(r.mark)) << std::hex << unsigned{r.form};
    }
  }
  // 24 classes with a plain and a lower group each. The lower group is shorter by the three lower
  // vowels, 46 - 3 = 43.
  ASSERT_EQ(rows.size(), 48u);
  for (const auto& [key, n] : rows) EXPECT_EQ(n, key.second ? 43 : 46) << key.first;
}

struct MarkRowCase {
  const char* name;
  int cls;
  bool lower;
  char32_t previous;
  char32_t mark;
  char32_t form;
};

TEST(ThaiShapingTables, MarkRowsOfTheWorkedExamples) {
  // The forms can be computed: each class takes 89 places, and its lower group starts 46 places
  // in. Class 13 begins at 0xE000 + 13 * 89 = 0xE485, and its lower group at 0xE485 + 46 = 0xE4B3.
  const MarkRowCase cases[] = {
      {"Class0MaiHanAkat", 0, false, 0, 0x0E31, 0xE000},
      {"Class0MaiEk", 0, false, 0, 0x0E48, 0xE009},
      {"Class0MaiEkAfterMaiHanAkat", 0, false, 0x0E31, 0x0E48, 0xE00F},
      {"Class0MaiEkAfterSaraI", 0, false, 0x0E34, 0x0E48, 0xE014},
      {"Class1MaiHanAkat", 1, false, 0, 0x0E31, 0xE059},
      {"Class13MaiHanAkat", 13, false, 0, 0x0E31, 0xE485},
      {"Class13MaiHanAkatAfterLowerVowel", 13, true, 0, 0x0E31, 0xE4B3},
      {"Class17SaraU", 17, false, 0, 0x0E38, 0xE5EE},
      {"LastRow", 23, true, 0x0E4D, 0x0E4C, 0xE857},
  };
  for (const MarkRowCase& c : cases) {
    auto it = std::find_if(mark_forms().begin(), mark_forms().end(), [&](const MarkForm& r) {
      return r.cls == c.cls && r.lower == c.lower && r.previous == c.previous && r.mark == c.mark;
    });
    // Fatal, because the next line dereferences the iterator.
    ASSERT_NE(it, mark_forms().end()) << c.name;
    EXPECT_EQ(it->form, c.form) << c.name;
  }
}

TEST(ThaiShapingTables, ConsonantClassesMatchTheirGroups) {
  // Every class from 0 to 23 is covered. Class 0 appears twice since it is shared by several
  // consonants, while the table is indexed from U+0E01.
  const std::pair<char32_t, int> cases[] = {{0x0E01, 0},  {0x0E25, 0},  {0x0E0A, 1},  {0x0E21, 2},  {0x0E14, 3},
                                            {0x0E2D, 4},  {0x0E09, 5},  {0x0E22, 6},  {0x0E0D, 7},  {0x0E0F, 8},
                                            {0x0E10, 9},  {0x0E2B, 10}, {0x0E19, 11}, {0x0E18, 12}, {0x0E1B, 13},
                                            {0x0E1D, 14}, {0x0E1F, 15}, {0x0E23, 16}, {0x0E24, 17}, {0x0E26, 18},
                                            {0x0E27, 19}, {0x0E28, 20}, {0x0E29, 21}, {0x0E2C, 22}, {0x0E2E, 23}};
  for (const auto& [c, cls] : cases) EXPECT_EQ(consonant_class[c - 0x0E01], cls) << std::hex << unsigned{c};
}

// ---- shaping ----

struct ShapeCase {
  // Becomes part of the test's name, so it has to be unique in the list and consist of letters and
  // digits.
  const char* name;
  std::u32string input;
  std::u32string expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in place of the
// raw bytes of the struct.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class ShapeThaiText : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeThaiText, GivesTheExpectedCodePoints) {
  const ShapeCase& c = GetParam();
  // Kept in a local, since the shaped result may be a view of this very string.
  const std::string input = utf8(c.input);
  EXPECT_EQ(code_points(shape_thai_text(input).view()), c.expected);
}

// SARA AM splits into NIKHAHIT and SARA AA, so U+0E01 U+0E33 gives 0xE00E and U+0E32. With a tone
// mark between, NIKHAHIT and tone merge into one form: for U+0E19, class 11, and the second tone
// that is 0xE858 + 11 * 8 + 1 = 0xE8B1. Some consonants also change under or beside a vowel, as
// U+0E0D becomes 0xE919 before SARA U. A mark with no consonant cluster before it stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShapeThaiText,
    ::testing::Values(
        // The worked examples.
        ShapeCase{"KoMaiEk", U"\u0E01\u0E48", U"\u0E01\uE009"},
        ShapeCase{"KoSaraAm", U"\u0E01\u0E33", U"\u0E01\uE00E\u0E32"},
        ShapeCase{"KoMaiEkSaraAm", U"\u0E01\u0E48\u0E33", U"\u0E01\uE858\u0E32"},
        ShapeCase{"NamMaiThoSaraAm", U"\u0E19\u0E49\u0E33", U"\u0E19\uE8B1\u0E32"},
        ShapeCase{"SoMaiThoSaraAm", U"\u0E0B\u0E49\u0E33", U"\u0E0B\uE889\u0E32"},
        ShapeCase{"KoSaraIMaiEk", U"\u0E01\u0E34\u0E48", U"\u0E01\uE001\uE014"},
        ShapeCase{"ThoSaraIiMaiEk", U"\u0E17\u0E35\u0E48", U"\u0E17\uE002\uE019"},
        ShapeCase{"PoSaraIiMaiEk", U"\u0E1B\u0E35\u0E48", U"\u0E1B\uE487\uE49E"},
        ShapeCase{"YoYingSaraU", U"\u0E0D\u0E38", U"\uE919\uE274"},
        ShapeCase{"ThoThanSaraUMaiTho", U"\u0E10\u0E38\u0E49", U"\uE91E\uE326\uE356"},
        ShapeCase{"DoChadaSaraUu", U"\u0E0E\u0E39", U"\uE91B\uE2CE"},
        ShapeCase{"Patient", U"\u0E1C\u0E39\u0E49\u0E1B\u0E48\u0E27\u0E22",
                  U"\u0E1C\uE380\uE3AF\u0E1B\uE48E\u0E27\u0E22"},
        ShapeCase{"LeadingVowelBeforeCluster", U"\u0E40\u0E01\u0E48\u0E07", U"\u0E40\u0E01\uE009\u0E07"},
        // Edge cases.
        ShapeCase{"RepeatedToneMarks", U"\u0E01\u0E48\u0E48", U"\u0E01\uE009\uE009"},
        ShapeCase{"YoYingSaraIKeepsConsonant", U"\u0E0D\u0E34", U"\u0E0D\uE270"},
        ShapeCase{"LoChulaSaraIShortForm", U"\u0E2C\u0E34", U"\uE924\uE7A7"},
        ShapeCase{"LoChulaSaraUKeepsConsonant", U"\u0E2C\u0E38", U"\u0E2C\uE7AB"},
        ShapeCase{"ThanthakhatAfterNikhahit", U"\u0E01\u0E4D\u0E4C", U"\u0E01\uE00E\uE02D"},
        ShapeCase{"MarkAtStart", U"\u0E48\u0E01", U"\u0E48\u0E01"},
        ShapeCase{"MarkAfterSpace", U"\u0E01 \u0E48", U"\u0E01 \u0E48"},
        ShapeCase{"MarkAfterLeadingVowel", U"\u0E40\u0E48", U"\u0E40\u0E48"},
        ShapeCase{"MarkAfterDigit", U"1\u0E48", U"1\u0E48"},
        ShapeCase{"MarkAfterSaraAa", U"\u0E01\u0E32\u0E48", U"\u0E01\u0E32\u0E48"},
        ShapeCase{"SaraAmAlone", U"\u0E33", U"\u0E33"},
        ShapeCase{"MarkAfterSaraAmOfSameConsonant", U"\u0E01\u0E33\u0E48", U"\u0E01\uE00E\u0E32\u0E48"},
        ShapeCase{"YamakkanEndsCluster", U"\u0E01\u0E4E\u0E48", U"\u0E01\u0E4E\u0E48"},
        ShapeCase{"LakkhangyaoEndsCluster", U"\u0E24\u0E45\u0E48", U"\u0E24\u0E45\u0E48"},
        ShapeCase{"LatinEndsCluster", U"\u0E01a\u0E48", U"\u0E01a\u0E48"},
        // A NIKHAHIT combines with a later tone mark only once, and the
        // combined glyph takes the NIKHAHIT's own place: nothing between
        // them is lost.
        ShapeCase{"LowerVowelBetweenNikhahitAndTone", U"\u0E01\u0E4D\u0E38\u0E48", U"\u0E01\u0E38\uE85C"},
        ShapeCase{"TwoTonesAfterNikhahit", U"\u0E01\u0E4D\u0E48\u0E49", U"\u0E01\uE858\u0E49"},
        ShapeCase{"NikhahitToneAfterUpperVowel", U"\u0E01\u0E34\u0E4D\u0E48", U"\u0E01\uE001\uE858"}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

TEST(ShapeThaiTextInput, WithoutTriggersIsReturnedItselfNotACopy) {
  // Consonants, leading vowels, SARA AA, U+0E45 and U+0E4E alone need no shaping, nor does an
  // empty or Latin text.
  for (std::string_view text : {"", "ABC 123", "\u0E01\u0E02\u0E40\u0E01\u0E32", "\u0E4E\u0E45\u0E32"}) {
    ShapedText shaped = shape_thai_text(text);
    EXPECT_TRUE(shaped.is_input()) << text;
    // Equal addresses prove that the result refers to the caller's bytes. The caller must
    // therefore keep the text alive for as long as it uses the result.
    EXPECT_EQ(shaped.view().data(), text.data()) << text;
    EXPECT_EQ(shaped.view().size(), text.size()) << text;
  }
  const std::string thai = utf8(U"\u0E01\u0E48");
  EXPECT_FALSE(shape_thai_text(thai).is_input());
}

TEST(ShapeThaiTextInput, InvalidUtf8InAShapedTextBecomesReplacementCharacters) {
  // A stray byte in front and a character cut off after two of its three bytes. Each turns into
  // one U+FFFD, and the valid cluster between them is still shaped.
  const std::string text = "\xFF" + utf8(U"\u0E01\u0E48") + "\xE0\xB8";
  EXPECT_EQ(code_points(shape_thai_text(text).view()), U"\uFFFD\u0E01\uE009\uFFFD");
}

// ---- the glyph map ----

TEST(ThaiGlyphMapTest, MapsEveryFormBackToItsCharacters) {
  const ThaiGlyphMap& map = thai_glyph_map();
  // The sum of the three tables, 2136 + 192 + 14, so no form is missing or mapped twice.
  EXPECT_EQ(map.size(), 2342u);
  EXPECT_EQ(map.find(0xE000), (ThaiGlyph{0x0E31, std::nullopt}));
  // A joined form stands for two characters: the tone mark comes first and the NIKHAHIT is its
  // companion.
  EXPECT_EQ(map.find(0xE858), (ThaiGlyph{0x0E48, 0x0E4D}));
  EXPECT_EQ(map.find(0xE917), (ThaiGlyph{0x0E4B, 0x0E4D}));
  EXPECT_EQ(map.find(0xE918), (ThaiGlyph{0x0E0D, std::nullopt}));
  // Two forms of the same consonant lead back to one character, so the map cannot be inverted
  // without knowing the context.
  EXPECT_EQ(map.find(0xE919), (ThaiGlyph{0x0E0D, std::nullopt}));
  EXPECT_EQ(map.find(0xE925), (ThaiGlyph{0x0E2C, std::nullopt}));
  // The neighbours on both sides of the range, an ordinary Thai letter and a private-use code
  // point outside the tables must all be unknown.
  for (char32_t none : {char32_t{0xE926}, char32_t{0xDFFF}, char32_t{0x0E01}, char32_t{0xF700}})
    EXPECT_EQ(map.find(none), std::nullopt) << std::hex << unsigned{none};
  for (const MarkForm& r : mark_forms()) ASSERT_EQ(map.find(r.form), (ThaiGlyph{r.mark, std::nullopt}));
}

// ---- properties over random texts ----

// Each private-use form replaced by the characters it stands for, and every
// SARA AM written as NIKHAHIT and SARA AA: shaping must keep exactly these
// characters (in some order).
std::u32string unshaped_multiset(const std::u32string& text) {
  // For U+0E01 U+0E48 U+0E33 and for its shaped form U+0E01 0xE858 U+0E32, the result is the same:
  // U+0E01, U+0E32, U+0E48, U+0E4D.
  std::u32string out;
  for (char32_t c : text) {
    if (auto g = thai_glyph_map().find(c)) {
      out.push_back(g->ch);
      if (g->companion) out.push_back(*g->companion);
    } else if (c == kSaraAm) {
      out += U"\u0E4D\u0E32";
    } else {
      out.push_back(c);
    }
  }
  // Sorting drops the order on purpose: a joined form takes the place of the NIKHAHIT and so moves
  // the tone mark ahead of a vowel that stood between them.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ShapeThaiTextProperty, RandomThaiAndAsciiTextsKeepTheirCharactersAndMapEveryForm) {
  // The fixed seed repeats the same texts on each run with a given standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(20240613);
  // Weighted towards consonants and marks so that long clusters occur.
  std::vector<char32_t> alphabet;
  // Takes the whole range, including the unassigned U+0E3B to U+0E3E, which shaping has to pass
  // through unchanged.
  for (char32_t c = 0x0E01; c <= 0x0E5B; ++c) alphabet.push_back(c);
  // Three more entries give each of these marks four chances in the draw against one for a
  // consonant.
  for (char32_t c = 0x0E31; c <= 0x0E3A; ++c) alphabet.insert(alphabet.end(), 3, c);
  for (char32_t c = 0x0E47; c <= 0x0E4D; ++c) alphabet.insert(alphabet.end(), 3, c);
  for (char32_t c : U" aZ09.\n") alphabet.push_back(c);
  // Both bounds are inclusive, hence the size less one.
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  // Length 0 is possible, so empty texts are tested too.
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::u32string input;
    for (int n = length(rng); n > 0; --n) input.push_back(alphabet[pick(rng)]);
    const std::string text = utf8(input);
    const std::u32string shaped = code_points(shape_thai_text(text).view());
    for (char32_t c : shaped) {
      // The input alphabet has no private-use characters, so one found in the output was put there
      // by shaping and must be in the map.
      if (c >= 0xE000 && c <= 0xF8FF) {
        ASSERT_TRUE(thai_glyph_map().find(c)) << std::hex << unsigned{c} << " in " << text;
      }
    }
    // Catches characters that were lost, doubled or exchanged, which the check of single forms
    // above would let through.
    ASSERT_EQ(unshaped_multiset(shaped), unshaped_multiset(input)) << text;
  }
}

}  // namespace
}  // namespace kavrin::exports
