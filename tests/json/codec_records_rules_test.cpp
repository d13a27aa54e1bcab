// Record-level reading rules that the typed codecs must honour for the case
// records: defaulted fields take the record's declared default, not merely a
// value-initialised member.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/codec.h"

namespace kavrin::json {
namespace {

struct Proposal {
  std::string kind;
  std::optional<std::string> current_code;
  std::string proposed_code;
  std::string confidence = "medium";
  static constexpr std::string_view kJsonName = "Proposal";
  static constexpr auto json_fields() {
    return std::tuple{field("kind", &Proposal::kind, kDefault),
                      field("current_code", &Proposal::current_code, kDefault),
                      field("proposed_code", &Proposal::proposed_code),
                      field("confidence", &Proposal::confidence, kDefault)};
  }
};

TEST(CodecRecordRules, MissingDefaultedFieldTakesDeclaredDefault) {
  auto from_object = from_text<Proposal>(R"({"proposed_code":"J189"})");
  ASSERT_TRUE(from_object.ok()) << from_object.error().to_string();
  EXPECT_EQ(from_object->confidence, "medium");
  EXPECT_EQ(from_object->kind, "");

  auto from_array = from_text<Proposal>(R"(["add_sdx",null,"J189"])");
  ASSERT_TRUE(from_array.ok()) << from_array.error().to_string();
  EXPECT_EQ(from_array->confidence, "medium");

  auto tree = parse_value(R"({"proposed_code":"J189"})");
  ASSERT_TRUE(tree.ok());
  auto from_tree = from_value<Proposal>(*tree);
  ASSERT_TRUE(from_tree.ok());
  EXPECT_EQ(from_tree->confidence, "medium");
}

TEST(CodecRecordRules, PresentValueOverridesDefaultEvenWhenEmpty) {
  auto r = from_text<Proposal>(R"({"proposed_code":"J189","confidence":""})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->confidence, "");
}

TEST(CodecRecordRules, ReadingIntoAReusedRecordStillResetsDefaults) {
  // A list reader may hand a record that already holds values; a missing key
  // must still give the declared default, not the stale value.
  TextReader reader(R"({"proposed_code":"B"})");
  Proposal p;
  p.confidence = "high";
  p.kind = "stale";
  ASSERT_TRUE(read_text(reader, p).ok());
  EXPECT_EQ(p.confidence, "medium");
  EXPECT_EQ(p.kind, "");
}

}  // namespace
}  // namespace kavrin::json
