// Taking integer members out of a parsed reply one by one.
#include "json/take_value.h"

#include <gtest/gtest.h>

#include <string>

#include "json/parse.h"
#include "json/writer.h"

namespace kavrin::json {
namespace {

struct TakeCase {
  const char* member;   // the JSON text of the member "v", or "" for none
  bool unsigned_step;
  const char* expected; // the integer in decimal, or the error text
};

std::string take(const TakeCase& c) {
  std::string text = std::string("{") + (*c.member ? std::string("\"v\":") + c.member + "," : "") + "\"w\":7}";
  auto doc = parse_json_strict(text);
  if (!doc.ok()) return "unparsable: " + text;
  Value::Object& object = doc->as_object();
  std::string got;
  if (c.unsigned_step) {
    auto r = take_map_value_u64(object, "v");
    got = r.ok() ? std::to_string(*r) : r.error().to_string();
  } else {
    auto r = take_map_value(object, "v");
    got = r.ok() ? std::to_string(*r) : r.error().to_string();
  }
  // The value is removed whatever the outcome; nothing else is touched.
  if (object.count("v") != 0 || object.size() != 1 || !(object.at("w") == Value::u64(7))) {
    return "object left as " + write_compact(Value(object));
  }
  return got;
}

TEST(TakeMapValue, IntegersAreTakenOutWithTheRecordFieldTexts) {
  const TakeCase cases[] = {
      {"-1", false, "-1"},
      {"9223372036854775807", false, "9223372036854775807"},
      {"-9223372036854775808", false, "-9223372036854775808"},
      {"9223372036854775808", false, "invalid value: integer `9223372036854775808`, expected i64"},
      {"1.0", false, "invalid type: floating point `1.0`, expected i64"},
      {"5e0", false, "invalid type: floating point `5.0`, expected i64"},
      {"null", false, "invalid type: null, expected i64"},
      {"\"5\"", false, "invalid type: string \"5\", expected i64"},
      {"[1]", false, "invalid type: sequence, expected i64"},
      {"", false, "value is missing"},
      {"18446744073709551615", true, "18446744073709551615"},
      {"0", true, "0"},
      {"-1", true, "invalid value: integer `-1`, expected u64"},
      {"1.5", true, "invalid type: floating point `1.5`, expected u64"},
      {"true", true, "invalid type: boolean `true`, expected u64"},
      {"", true, "value is missing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(take(c), c.expected) << c.member << (c.unsigned_step ? " (u64)" : " (i64)");
  }
}

}  // namespace
}  // namespace kavrin::json
