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
