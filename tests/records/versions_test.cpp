// The version block: its compact form, and its two readers (from text and
// from a value tree), which take exactly the six members and nothing else.
#include <string>

#include <gtest/gtest.h>

#include "json/codec.h"
#include "json/parse.h"
#include "records/versions.h"

namespace kavrin::records {
namespace {

const std::string kBlock =
    R"({"api":"v1","schema":"s1","config":"c1","rule":"r1","safeguard":"g1","policy":"p1"})";

// The block read both ways; both must agree on the outcome.
Result<Versions, json::Error> read_both(const std::string& doc, std::string* text_error = nullptr) {
  auto from_text = json::from_text<Versions>(doc);
  auto tree = json::parse_json_strict(doc);
  auto from_value = tree.ok() ? Versions::from_value(*tree) : Result<Versions, json::Error>(Err{tree.error()});
  EXPECT_EQ(from_text.ok(), from_value.ok()) << doc;
  if (text_error && !from_text.ok()) *text_error = from_text.error().message;
  if (from_text.ok() && from_value.ok()) {
    EXPECT_EQ(*from_text, *from_value) << doc;
  }
  return from_value;
}

TEST(VersionsReading, ExactlyTheSixMembers) {
  struct Case {
    std::string name, doc;
    std::string refusal;  // of the value reader; empty: reads
  };
  const Case cases[] = {
      {"Object", kBlock, ""},
      {"ArrayOfSix", R"(["v1","s1","c1","r1","g1","p1"])", ""},
      {"SeventhMember", kBlock.substr(0, kBlock.size() - 1) + R"(,"build":"7"})",
       "unknown field `build`, expected one of `api`, `schema`, `config`, `rule`, `safeguard`, `policy`"},
      {"PolicyNull", R"({"api":"v1","schema":"s1","config":"c1","rule":"r1","safeguard":"g1","policy":null})",
       "invalid type: null, expected a string"},
      {"PolicyMissing", R"({"api":"v1","schema":"s1","config":"c1","rule":"r1","safeguard":"g1"})",
       "missing field `policy`"},
      {"ArrayOfFive", R"(["v1","s1","c1","r1","g1"])", "invalid length 5, expected struct Versions with 6 elements"},
      {"ArrayOfSeven", R"(["v1","s1","c1","r1","g1","p1","x"])",
       "invalid length 7, expected fewer elements in array"},
      {"NumberMember", R"(["v1","s1","c1","r1","g1",1])", "invalid type: integer `1`, expected a string"},
      {"Text", R"("v1")", "invalid type: string \"v1\", expected struct Versions"},
  };
  for (const Case& c : cases) {
    auto r = read_both(c.doc);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().to_string();
      EXPECT_EQ(*r, (Versions{"v1", "s1", "c1", "r1", "g1", "p1"})) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().message, c.refusal) << c.name;
    }
  }
  std::string text_error;
  EXPECT_FALSE(read_both(R"({"api":"v1","api":"v1"})", &text_error).ok());
  EXPECT_EQ(text_error, "duplicate field `api`");
}

// A saved block read from text gives what the value it stands for gives,
// and leaves the cursor where a value reading would: the plain block, null,
// and every block that becomes the marker (a repeated member keeps its last
// value, as values do). Text that is not JSON fails either way.
TEST(UnsupportedSavedFormatReading, TextAgreesWithTheValueAndItsCursor) {
  const std::string dup_api = R"({"api":"v0","schema":"s1","config":"c1","rule":"r1","safeguard":"g1","policy":"p1","api":"v1"})";
  const std::string blocks[] = {
      kBlock,
      " \n" + kBlock,
      R"(["v1","s1","c1","r1","g1","p1"])",
      "null",
      dup_api,
      kBlock.substr(0, kBlock.size() - 1) + R"(,"build":"7"})",
      R"(["v1","s1","c1","r1","g1"])",
      R"(["v1","s1","c1","r1","g1","p1","x"])",
      R"({"api":"v1"})",
      R"("v1")",
      "3",
      "{}",
      "[[[]]]",
      R"({"api":{"deep":[1,2,{"x":null}]},"schema":"s1"})",
  };
  for (const std::string& block : blocks) {
    SCOPED_TRACE(block);
    const std::string doc = block + " ,7";
    json::TextReader by_text(doc);
    UnsupportedSavedFormat::Member read;
    ASSERT_TRUE(UnsupportedSavedFormat::read_text(by_text, read));
    json::TextReader by_value(doc);
    auto value = json::parse_value_at(by_value);
    ASSERT_TRUE(value);
    UnsupportedSavedFormat::Member expected;
    ASSERT_TRUE(UnsupportedSavedFormat::read_value(*value, expected));
    EXPECT_EQ(read, expected);
    EXPECT_EQ(by_text.index(), by_value.index());
  }
  json::TextReader dup(dup_api);
  UnsupportedSavedFormat::Member dup_read;
  ASSERT_TRUE(UnsupportedSavedFormat::read_text(dup, dup_read));
  EXPECT_EQ(dup_read, (Versions{"v1", "s1", "c1", "r1", "g1", "p1"}));

  for (const std::string bad : {R"({"api":})", R"({"api":"v1")", "nul", R"(["v1",)"}) {
    json::TextReader r(bad);
    UnsupportedSavedFormat::Member out;
    EXPECT_FALSE(UnsupportedSavedFormat::read_text(r, out)) << bad;
  }
}

TEST(VersionsWriting, CompactSixMembersThatReadBack) {
  const Versions v{"v\"1", "s\\1", "การตั้งค่า", "r\n1", "g1", ""};
  const std::string written = json::to_compact(v);
  EXPECT_EQ(written, R"({"api":"v\"1","schema":"s\\1","config":"การตั้งค่า","rule":"r\n1","safeguard":"g1","policy":""})");
  auto back = json::from_text<Versions>(written);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, v);
}

TEST(VersionsEquality, ByteForByteInEveryMember) {
  const Versions a{"v1", "s1", "c1", "r1", "g1", "p1"};
  Versions b = a;
  EXPECT_EQ(a, b);
  b.rule = "R1";
  EXPECT_NE(a, b);
  b = a;
  b.policy = "p1 ";
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kavrin::records
