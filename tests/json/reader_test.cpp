// The JSON text reader: syntax error texts and positions, number forms,
// strings, nesting, and the strict reader's refusals.
#include <gtest/gtest.h>

#include <string>

#include "json/parse.h"
#include "json/writer.h"

namespace kavrin::json {
namespace {

std::string parse_error(std::string_view text) {
  auto r = parse_value(text);
  if (r.ok()) return "ok: " + write_compact(*r);
  return r.error().to_string();
}

std::string strict_error(std::string_view text) {
  auto r = parse_json_strict(text);
  if (r.ok()) return "ok: " + write_compact(*r);
  return r.error().to_string();
}

struct Case {
  std::string text;
  std::string expected;
};

TEST(JsonReader, SyntaxErrorsHaveTheirTextAndPosition) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"[1,\n  ?]", "expected value at line 2 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.expected) << "input: " << c.text;
  }
}

TEST(JsonReader, NumbersKeepTheirForm) {
  struct NumCase {
    std::string text;
    Number::Form form;
    std::string written;
  };
  const NumCase cases[] = {
      {"0", Number::Form::kUnsigned, "0"},
      {"18446744073709551615", Number::Form::kUnsigned, "18446744073709551615"},
      {"18446744073709551616", Number::Form::kFloat, "1.8446744073709552e+19"},
      {"-1", Number::Form::kSigned, "-1"},
      {"-9223372036854775808", Number::Form::kSigned, "-9223372036854775808"},
      {"-9223372036854775809", Number::Form::kFloat, "-9.223372036854776e+18"},
      {"-0", Number::Form::kFloat, "-0.0"},
      {"1.0", Number::Form::kFloat, "1.0"},
      {"1e2", Number::Form::kFloat, "100.0"},
      {"1E-2", Number::Form::kFloat, "0.01"},
      {"1e308", Number::Form::kFloat, "1e+308"},
      {"1e-400", Number::Form::kFloat, "0.0"},
      {"-1e-400", Number::Form::kFloat, "-0.0"},
      {"0.1", Number::Form::kFloat, "0.1"},
  };
  for (const auto& c : cases) {
    auto r = parse_value(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().to_string();
    ASSERT_TRUE(r->is_number()) << c.text;
    EXPECT_EQ(r->as_number().form(), c.form) << c.text;
    EXPECT_EQ(write_compact(*r), c.written) << c.text;
  }
}

TEST(JsonReader, StringsDecodeEscapesAndSurrogatePairs) {
  auto r = parse_value(R"(["a\"b\\c\/d\b\f\n\r\t", "\u0e01\u0E02", "\ud83d\ude00", "ไทย"])");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const auto& a = r->as_array();
  EXPECT_EQ(a[0].as_string(), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(a[1].as_string(), "\xE0\xB8\x81\xE0\xB8\x82");
  EXPECT_EQ(a[2].as_string(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(a[3].as_string(), "ไทย");
}

TEST(JsonReader, NestingStopsAtTheBudget) {
  for (char open : {'[', '{'}) {
    auto nest = [&](int depth) {
      std::string s;
      for (int i = 0; i < depth; ++i) s += open == '[' ? "[" : "{\"a\":";
      s += "1";
      for (int i = 0; i < depth; ++i) s += open == '[' ? "]" : "}";
      return s;
    };
    EXPECT_TRUE(parse_value(nest(127)).ok()) << open;
    EXPECT_TRUE(parse_json_strict(nest(127)).ok()) << open;
    auto deep = parse_value(nest(128));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
    EXPECT_EQ(deep.error().line, 1u);
    EXPECT_EQ(deep.error().column, open == '[' ? 128u : 128u * 5 - 4);
    EXPECT_FALSE(parse_json_strict(nest(128)).ok());
  }
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, LenientReaderKeepsTheLastRepeatedKey) {
  EXPECT_EQ(parse_error(R"({"b":1,"a":2,"b":3})"), R"(ok: {"a":2,"b":3})");
}

TEST(JsonStrictReader, RefusesRepeatedMembersAtEveryDepth) {
  const Case cases[] = {
      {R"({"a":1,"a":1})", "duplicate object key at line 1 column 12"},
      {R"([{"x":true,"x":false}])", "duplicate object key at line 1 column 20"},
      {R"({"a":1,"\u0061":2})", "duplicate object key at line 1 column 17"},
      {R"({"a":{"a":1},"b":{"a":2}})", R"(ok: {"a":{"a":1},"b":{"a":2}})"},
      {"{\"n\":1e400}", "number out of range at line 1 column 10"},
      {"{\"n\":1e308}", "ok: {\"n\":1e+308}"},
      {"{} \n\r\t ", "ok: {}"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strict_error(c.text), c.expected) << "input: " << c.text;
  }
}

TEST(JsonReader, ObjectsOrderMembersByKeyBytes) {
  auto r = parse_value(R"({"b":1,"a":2,"ก":3,"B":4})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(write_compact(*r), R"({"B":4,"a":2,"b":1,"ก":3})");
}

}  // namespace
}  // namespace kavrin::json
