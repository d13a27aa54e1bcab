/*
 * Pins how saved treatment checks are read, from text and from a parsed value tree. The outer
 * object or array holds a version, a signature and an inner check, whose kind and status may each
 * be a plain string or an object with one null member. The accepted shapes must all be rewritten
 * to one normal form. Refusals are compared by their whole message, with a position for text and
 * without one for a tree.
 */
#include <gtest/gtest.h>

#include "json/parse.h"
#include "records/treatment_check.h"
#include "records_testutil.h"

namespace kavrin::records {
namespace {

using testing::ErrorCase;
using testing::rewrite;
using testing::rewrite_from_value;

// The normal form that the different spellings in the next test must reach: named members, plain
// strings for kind and status, and explicit nulls for the three optional members.
constexpr const char* kUncertainPrc =
    R"({"version":2,"source_signature":"a1","check":{"kind":"prc","status":"uncertain","row_id":null,)"
    R"("source_name":null,"ingredient_or_product":null}})";

TEST(SavedTreatmentCheck, ObjectAndArrayFormsReadAlike) {
  // The array form must spell out the three nulls, while the object form below may leave those
  // keys out.
  EXPECT_EQ(rewrite<SavedTreatmentCheck>(R"([2,"a1",["prc","uncertain",null,null,null]])"), kUncertainPrc);
  EXPECT_EQ(rewrite<SavedTreatmentCheck>(
                R"({"version":2,"source_signature":"a1","check":{"kind":"prc","status":"uncertain"}})"),
            kUncertainPrc);
  EXPECT_EQ(rewrite<SavedTreatmentCheck>(
                R"({"version":2,"source_signature":"a1","check":{"kind":{"prc":null},"status":{"uncertain":null}}})"),
            kUncertainPrc);
  // Uses 4294967295, the largest u32, to show that the top of the range survives a rewrite; the
  // error table tries one more.
  const std::string full =
      R"({"version":4294967295,"source_signature":"a1","check":{"kind":"antibiotic","status":"found",)"
      R"("row_id":7,"source_name":"X","ingredient_or_product":"Y"}})";
  EXPECT_EQ(rewrite<SavedTreatmentCheck>(full), full);
  std::string with_note = full;
  // Lands before the last brace, so note belongs to the outer object, where unknown keys are
  // dropped. The same kind of key inside check is an error.
  with_note.insert(with_note.size() - 1, R"(,"note":1)");
  EXPECT_EQ(rewrite<SavedTreatmentCheck>(with_note), full);
}

TEST(SavedTreatmentCheck, Errors) {
  // Names are case-sensitive, so "PRC" is unknown. Whole floats such as 2.0 are still refused for
  // integers. For an enum given as an object, the text reader wants exactly one member: {} fails
  // at its closing brace, and a second member fails at column 19, the end of the first one's null.
  // One row is accepted and therefore expects compact output.
  const ErrorCase cases[] = {
      {R"([2,"a1"])", "error: invalid length 2, expected struct SavedTreatmentCheck with 3 elements at line 1 column 8"},
      {R"([2,"a1",["prc","found",null,null]])",
       "error: invalid length 4, expected struct TreatmentCheck with 5 elements at line 1 column 33"},
      {R"({"source_signature":"a1"})", "error: missing field `version` at line 1 column 25"},
      {R"({"version":1,"source_signature":"a1","check":{"status":"found"}})",
       "error: missing field `kind` at line 1 column 63"},
      {R"({"version":-1})", "error: invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":4294967296})", "error: invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":2.0})", "error: invalid type: floating point `2.0`, expected u32 at line 1 column 14"},
      {R"({"version":"2"})", "error: invalid type: string \"2\", expected u32 at line 1 column 14"},
      {R"({"version":1,"source_signature":5})", "error: invalid type: integer `5`, expected a string at line 1 column 33"},
      {R"([1,"a",{"kind":"prc","status":"found","extra":1}])",
       "error: unknown field `extra`, expected one of `kind`, `status`, `row_id`, `source_name`, "
       "`ingredient_or_product` at line 1 column 45"},
      {R"([1,"a",{"kind":"prc","kind":"prc"}])", "error: duplicate field `kind` at line 1 column 27"},
      {R"([1,"a",["PRC","found",null,null,null]])",
       "error: unknown variant `PRC`, expected `antibiotic` or `prc` at line 1 column 13"},
      {R"([1,"a",["prc","lost",null,null,null]])",
       "error: unknown variant `lost`, expected one of `found`, `not_found`, `uncertain` at line 1 column 20"},
      {R"([1,"a",[{"prc":1},"found",null,null,null]])", "error: invalid type: integer `1`, expected unit at line 1 column 16"},
      {R"([1,"a",[{"prc":null,"x":null},"found",null,null,null]])", "error: expected value at line 1 column 19"},
      {R"([1,"a",[{},"found",null,null,null]])", "error: expected value at line 1 column 10"},
      {R"([1,"a",[5,"found",null,null,null]])", "error: expected value at line 1 column 9"},
      {R"([1,"a",["prc","found",-1,null,null]])", "error: invalid value: integer `-1`, expected usize at line 1 column 24"},
      {R"([1,"a",["prc","found",1.5,null,null]])",
       "error: invalid type: floating point `1.5`, expected usize at line 1 column 25"},
      {R"([1,"a",["prc","found",null,null,null]])",
       R"({"version":1,"source_signature":"a","check":{"kind":"prc","status":"found","row_id":null,)"
       R"("source_name":null,"ingredient_or_product":null}})"},
      {R"([1,"a","c"])", "error: invalid type: string \"c\", expected struct TreatmentCheck at line 1 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite<SavedTreatmentCheck>(c.input), c.expected) << c.input;
}

TEST(SavedTreatmentCheck, ListReader) {
  // Calls the list reader directly on a text reader, so the messages below lack the "error: "
  // prefix that rewrite adds. An empty list is valid, null is not, and a bad element is reported
  // under the element's type.
  json::TextReader empty("[]");
  auto list = read_saved_treatment_checks(empty);
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());
  json::TextReader null_list("null");
  auto refused = read_saved_treatment_checks(null_list);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "invalid type: null, expected a sequence at line 1 column 4");
  json::TextReader bad_element("[true]");
  auto bad = read_saved_treatment_checks(bad_element);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(),
            "invalid type: boolean `true`, expected struct SavedTreatmentCheck at line 1 column 5");
}

TEST(TreatmentKindFromValue, StringOrSingleMemberObject) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // On a value tree the member count is known up front, so zero or two members give a "single key"
  // message instead of the text reader's "expected value". A lone member must still have a known
  // name and a null value.
  const Case cases[] = {
      {R"("prc")", "prc"},
      {R"({"antibiotic":null})", "antibiotic"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"antibiotic":null,"prc":null})", "invalid value: map, expected map with a single key"},
      {R"({"x":null})", "unknown variant `x`, expected `antibiotic` or `prc`"},
      {R"({"prc":1})", "invalid type: integer `1`, expected unit"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
  };
  for (const auto& c : cases) {
    auto v = json::parse_value(c.input);
    ASSERT_TRUE(v.ok());
    auto k = read_treatment_enum_from_value(*v);
    // Turns either outcome into one string. The name table is indexed by the enum's numeric value,
    // so its order must match the enum.
    std::string got = k.ok() ? std::string(kTreatmentKindNames[static_cast<int>(*k)]) : k.error().to_string();
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

TEST(TreatmentCheckFromValue, RefusesUnknownKeysAndReadsBothShapes) {
  // The tree reader follows the same rules as the text reader: row_id is kept, missing optional
  // members become null, unknown keys are refused and an array needs all five elements.
  EXPECT_EQ(rewrite_from_value<TreatmentCheck>(R"({"kind":{"prc":null},"status":"found","row_id":3})"),
            R"({"kind":"prc","status":"found","row_id":3,"source_name":null,"ingredient_or_product":null})");
  EXPECT_EQ(rewrite_from_value<TreatmentCheck>(R"({"kind":"prc","status":"found","zz":1})"),
            "error: unknown field `zz`, expected one of `kind`, `status`, `row_id`, `source_name`, "
            "`ingredient_or_product`");
  EXPECT_EQ(rewrite_from_value<TreatmentCheck>(R"(["prc","found",null,null])"),
            "error: invalid length 4, expected struct TreatmentCheck with 5 elements");
}

}  // namespace
}  // namespace kavrin::records
