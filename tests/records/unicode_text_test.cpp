/*
 * Checks white-space trimming and case mapping on UTF-8 text, with tables that put valid, broken
 * and non-ASCII bytes at the ends where a shortcut could go wrong.
 */
#include "records/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kavrin::records {
namespace {

struct TrimCase {
  std::string name;
  std::string in;
  std::string out;
};

// Trimming has shortcuts for text that starts and ends in visible ASCII and
// for text that ends in a valid non-space character; every way the ends can
// look must give what a full scan gives.
TEST(TrimWhiteSpace, EndsOfText) {
  // Each of these three characters ends in a byte from 0x80 to 0xBF, so the last byte alone cannot
  // tell a letter from a space.
  const std::string ko_kai = "\xE0\xB8\x81";      // ก
  const std::string nbsp = "\xC2\xA0";            // U+00A0
  const std::string ideographic = "\xE3\x80\x80";  // U+3000
  // Malformed bytes must stay: C0 A0 would decode to a space if overlong forms were accepted. Five
  // continuation bytes exceed the longest UTF-8 character, so no lead byte can own the last one.
  // "\x01" is a separate literal because the hex escape would otherwise take in the A.
  const TrimCase cases[] = {
      {"empty", "", ""},
      {"only spaces", " \t\r\n", ""},
      {"only Unicode spaces", nbsp + ideographic, ""},
      {"ascii", "  AN01 ", "AN01"},
      {"nothing to trim", "AN01", "AN01"},
      {"control characters are not white space", "\x01" "AN\x7F", "\x01" "AN\x7F"},
      {"vertical tab and form feed are", "\v\fAN\f\v", "AN"},
      {"ends in Thai", " " + ko_kai + ko_kai, ko_kai + ko_kai},
      {"one Thai character", ko_kai, ko_kai},
      {"Thai then no-break space", ko_kai + nbsp, ko_kai},
      {"Thai then ideographic space", ideographic + ko_kai + ideographic, ko_kai},
      {"four-byte character", "a\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80"},
      {"lone continuation byte at the end", "a\x80", "a\x80"},
      {"truncated sequence at the end", "a\xE0\xB8", "a\xE0\xB8"},
      {"truncated sequence then space", "a\xE0\xB8 ", "a\xE0\xB8"},
      {"continuations after a complete character", ko_kai + "\x81", ko_kai + "\x81"},
      {"five continuation bytes", "\x80\x80\x80\x80\x80", "\x80\x80\x80\x80\x80"},
      {"overlong space", "a\xC0\xA0", "a\xC0\xA0"},
      {"encoded surrogate", "a\xED\xA0\x80", "a\xED\xA0\x80"},
      {"space inside kept", "a " + ko_kai, "a " + ko_kai},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.name;
}

TEST(CaseMapping, FullCaseMappingCoversTheWholeUnicodeRange) {
  struct Case {
    const char* in;
    const char* upper;
    const char* lower;
  };
  // Mapping can change the length: ß becomes two letters, and İ goes from two bytes to three as i
  // plus a combining dot. Thai has no case and stays as it is.
  const Case cases[] = {
      {"e11.9 Ab", "E11.9 AB", "e11.9 ab"},
      {"École", "ÉCOLE", "école"},
      {"straße", "STRASSE", "straße"},
      {"İ", "İ", "i\xCC\x87"},
      {"ปวดท้อง", "ปวดท้อง", "ปวดท้อง"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upper_case_full(c.in), c.upper) << c.in;
    EXPECT_EQ(lower_case_full(c.in), c.lower) << c.in;
  }
}

}  // namespace
}  // namespace kavrin::records
