// The writers: the float layout, string escapes and the two text layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "json/number_format.h"
#include "json/parse.h"
#include "json/writer.h"

namespace kavrin::json {
namespace {

TEST(JsonNumberFormat, FloatsUseTheShortestDigitsInTheFixedLayout) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {3.0, "3.0"},
      {1234.5, "1234.5"},
      {0.5, "0.5"},
      {0.05, "0.05"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {2.5e-7, "2.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {2.5e16, "2.5e+16"},
      {1.5e20, "1.5e+20"},
      {123456789012345.6, "123456789012345.6"},
      {1e12, "1000000000000.0"},
      {1500.0, "1500.0"},
      {1.3514, "1.3514"},
      {-12.25, "-12.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f64(c.value), c.text) << c.text;
  }
}

TEST(JsonNumberFormat, EveryWrittenFloatReadsBackToTheSameBits) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double v;
    std::memcpy(&v, &state, sizeof v);
    if (!std::isfinite(v)) continue;
    auto back = parse_value(format_f64(v));
    ASSERT_TRUE(back.ok()) << format_f64(v);
    double w = back->as_number().as_f64();
    EXPECT_EQ(std::memcmp(&v, &w, sizeof v), 0) << format_f64(v);
  }
}

TEST(JsonWriter, TextsEscapeOnlyQuotesBackslashesAndControls) {
  std::string out;
  append_escaped(out, "a\"b\\c/d\x7F\t\n\r\b\f\x01\x1F ไทย");
  EXPECT_EQ(out, "\"a\\\"b\\\\c/d\x7F\\t\\n\\r\\b\\f\\u0001\\u001f ไทย\"");
}

// A file name in code page 874 (or any damaged text) reaches the output as
// U+FFFD, never as bytes that the reader then refuses.
TEST(JsonWriter, InvalidUtf8IsWrittenAsReplacementCharacters) {
  Writer w;
  w.begin_object();
  w.key("path\xFF");
  w.string("/claims/\xA2\xE9\xCD/IPD.txt \"x\"\n");
  w.end_object();
  EXPECT_EQ(w.text(), "{\"path\xEF\xBF\xBD\":\"/claims/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD/IPD.txt \\\"x\\\"\\n\"}");
  auto back = parse_value(w.text());
  ASSERT_TRUE(back.ok()) << back.error().to_string();
}

TEST(JsonWriter, PrettyLayoutIndentsTwoSpacesWithoutFinalNewline) {
  auto v = parse_value(R"({"b":[1,{"c":[]}],"a":{},"d":[]})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(write_pretty(*v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": []\n"
            "    }\n"
            "  ],\n"
            "  \"d\": []\n"
            "}");
  EXPECT_EQ(write_compact(*v), R"({"a":{},"b":[1,{"c":[]}],"d":[]})");
  EXPECT_EQ(write_pretty(Value(Value::Array{})), "[]");
}

TEST(JsonWriter, NonFiniteFloatsBecomeNullInTreesToo) {
  EXPECT_TRUE(Value::f64(std::numeric_limits<double>::quiet_NaN()).is_null());
  EXPECT_EQ(write_compact(Value::f64(2.0)), "2.0");
  EXPECT_EQ(write_compact(Value::integer(-3)), "-3");
}

}  // namespace
}  // namespace kavrin::json
