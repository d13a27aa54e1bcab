// The shared UTF-8 decoder, and the code page 874 encoder built on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/cp874.h"
#include "platform/utf8.h"

namespace kavrin::platform {
namespace {

std::vector<char32_t> decode_all(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size()) out.push_back(next_utf8(s, i));
  return out;
}

TEST(Utf8, InvalidSequencesEndAtTheirMaximalPrefix) {
  constexpr char32_t X = kInvalidUtf8;
  struct Case {
    std::string bytes;
    std::vector<char32_t> chars;
  };
  const Case cases[] = {
      {"a\xE0\xB8\x81", {U'a', U'\u0E01'}},
      {"\xF0\x9F\x98\x80", {U'\U0001F600'}},
      {"\xC0\xAF", {X, X}},              // overlong: C0 is never a lead byte
      {"\xE0\x80\xAF", {X, X, X}},       // overlong three-byte form
      {"\xED\xA0\x80", {X, X, X}},       // a surrogate
      {"\xF4\x90\x80\x80", {X, X, X, X}},  // above U+10FFFF
      {"\xE0\xB8", {X}},                 // truncated: one invalid prefix
      {"\xE0\xB8z", {X, U'z'}},
      {"\xFF", {X}},
      // Past an eight-byte run of ASCII, and the short form for Thai.
      {"abcdefgh\xE0\xB8\x81", {U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'\u0E01'}},
      {"abcdefghij\xFF", {U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', X}},
      {"abcdefg\xE0\xB9", {U'a', U'b', U'c', U'd', U'e', U'f', U'g', X}},
      {"\xE0\xB9\x9B", {U'\u0E5B'}},
      {"\xE0\xB8\xC0", {X, X}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_all(c.bytes), c.chars) << c.bytes;
    EXPECT_EQ(is_valid_utf8(c.bytes), std::find(c.chars.begin(), c.chars.end(), X) == c.chars.end());
  }
}

TEST(Utf8, RepairAndDisplayPathReplaceEachInvalidSequenceOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"IPD.txt", "IPD.txt"},
      {"\xE0\xB8\x81", "\xE0\xB8\x81"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE0\xB8z", "\xEF\xBF\xBDz"},   // a truncated sequence is one U+FFFD
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A Thai folder name in code page 874: one U+FFFD per byte here.
      {"/d/\xA2\xE9\xCD/IPD.txt", "/d/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD/IPD.txt"},
  };
  for (const auto& [bytes, shown] : cases) {
    EXPECT_EQ(repair_utf8(bytes), shown);
    EXPECT_EQ(display_path(std::filesystem::path(bytes)), shown);
    EXPECT_TRUE(is_valid_utf8(repair_utf8(bytes)));
  }
}

// The in-place decoder writes exactly what the reference decoder gives, for
// every byte, in runs long and short enough to take both of its paths.
TEST(Utf8, Cp874InPlaceDecodingMatchesTheReference) {
  for (int b = 0; b < 256; ++b)
    for (std::string prefix : {"", "x", "abcdefghijk"})
      for (std::size_t n : {1u, 2u, 7u, 9u}) {
        const std::string in = prefix + std::string(n, static_cast<char>(b)) + prefix;
        std::string buffer(kMaxCp874Utf8Bytes * in.size(), '\0');
        char* end = decode_cp874_into(buffer.data(), in);
        buffer.resize(static_cast<std::size_t>(end - buffer.data()));
        EXPECT_EQ(buffer, decode_cp874(in)) << b << " " << n;
      }
}

TEST(Utf8, Cp874EncodingTurnsBadAndForeignCharactersIntoQuestionMarks) {
  EXPECT_EQ(encode_cp874("\xE0\xB8\x81\xE0\xB8"), std::string("\xA1?"));
  EXPECT_EQ(encode_cp874("A\xEF\xBF\xBD\xE2\x82\xAC"), std::string("A?\x80"));
  EXPECT_EQ(encode_cp874("\xE4\xB8\xAD"), "?");
  EXPECT_EQ(decode_cp874(std::string("\xA1\xDB", 2)), "\xE0\xB8\x81\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kavrin::platform
