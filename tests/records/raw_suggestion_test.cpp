/*
 * Pins how a list of RawSuggestion rows is read from a parsed JSON value: which fields have
 * defaults, which inputs fail and with what text. The read_list helper parses the text, converts
 * the tree and writes the list back, so one string comparison covers a case. As reading starts
 * from a tree, the errors carry no line or column.
 */
#include <gtest/gtest.h>

#include "json/parse.h"
#include "records/raw_suggestion.h"

namespace kavrin::records {
namespace {

std::string read_list(const char* text) {
  auto v = json::parse_value(text);
  // Bad JSON in the table gets its own text, which matches no expected entry, so it cannot pass
  // for a conversion error.
  if (!v.ok()) return "unparsable test input";
  auto list = RawSuggestion::from_value(*v);
  if (!list.ok()) return "error: " + list.error().to_string();
  return json::to_compact(*list);
}

TEST(RawSuggestion, FromValue) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"[]", "[]"},
      {"{}", "error: invalid type: map, expected a sequence"},
      {"null", "error: invalid type: null, expected a sequence"},
      {"[5]", "error: invalid type: integer `5`, expected struct RawSuggestion"},
      {R"([{"proposed_code":"J189"}])",
       R"([{"kind":"","current_code":null,"proposed_code":"J189","evidence_refs":[],"rationale":"","confidence":"medium"}])"},
      {R"([{"proposed_code":"J189","confidence":""}])",
       R"([{"kind":"","current_code":null,"proposed_code":"J189","evidence_refs":[],"rationale":"","confidence":""}])"},
      {R"([{"kind":"add_sdx","current_code":null,"proposed_code":"J189","note":{"x":[1]}}])",
       R"([{"kind":"add_sdx","current_code":null,"proposed_code":"J189","evidence_refs":[],"rationale":"","confidence":"medium"}])"},
      {R"([["add_sdx",null,"J189"]])",
       R"([{"kind":"add_sdx","current_code":null,"proposed_code":"J189","evidence_refs":[],"rationale":"","confidence":"medium"}])"},
      {R"([["add_sdx","J18","J189",["r1"],"reason","high"]])",
       R"([{"kind":"add_sdx","current_code":"J18","proposed_code":"J189","evidence_refs":["r1"],"rationale":"reason","confidence":"high"}])"},
      {"[[]]", "error: invalid length 2, expected struct RawSuggestion with 6 elements"},
      {R"([["add_sdx"]])", "error: invalid length 2, expected struct RawSuggestion with 6 elements"},
      {R"([["add_sdx",null]])", "error: invalid length 2, expected struct RawSuggestion with 6 elements"},
      {R"([["a",null,"b",[],"c","d","e"]])", "error: invalid length 7, expected fewer elements in array"},
      {R"([{"current_code":"A41"}])", "error: missing field `proposed_code`"},
      {R"([{"proposed_code":null}])", "error: invalid type: null, expected a string"},
      {R"([{"proposed_code":"J189","evidence_refs":null}])", "error: invalid type: null, expected a sequence"},
      {R"([{"proposed_code":"J189","evidence_refs":[1]}])", "error: invalid type: integer `1`, expected a string"},
      {R"([{"proposed_code":"J189"},{"proposed_code":1}])", "error: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_list(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace kavrin::records
