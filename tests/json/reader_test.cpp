// The JSON text reader: syntax error texts and positions, number forms and
// float rounding, strings, nesting, and the strict reader's refusals.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <utility>

#include "json/codec.h"
#include "json/parse.h"
#include "json/writer.h"

namespace kavrin::json {
namespace {

// Feeds literal JSON texts to the lenient and the strict reader and compares the outcome as one
// string, so that a table can mix accepted and refused inputs. A result becomes "ok: " plus its
// compact rewriting, or the error text with line and column; the rewriting also shows which
// repeated key survived and how members were ordered. Number tests look past the text at the
// stored form and at the raw bits of the double, with the C library's conversion as the reference.
// Nesting tests generate their input, since the exact depth is what matters there.
std::string parse_error(std::string_view text) {
  auto r = parse_value(text);
  if (r.ok()) return "ok: " + write_compact(*r);
  return r.error().to_string();
}

// Gives the same two shapes as parse_error, so a ReadCase table works with either reader. For
// {"a":1,"a":1} parse_error gives ok: {"a":1}, while this gives the duplicate key error.
std::string strict_error(std::string_view text) {
  auto r = parse_json_strict(text);
  if (r.ok()) return "ok: " + write_compact(*r);
  return r.error().to_string();
}

struct ReadCase {
  std::string text;
  std::string expected;
};

TEST(JsonReader, SyntaxErrorsHaveTheirTextAndPosition) {
  const ReadCase cases[] = {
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
  // An integer literal stays an integer only while it fits: 2^64-1 is unsigned and one more
  // becomes a float, -2^63 is signed and one less becomes a float. A point or exponent makes a
  // float even of a whole number, so 1e2 is written back as 100.0. -0 must be a float because an
  // integer zero cannot hold the sign. Underflow is no error, unlike overflow: 1e-400 reads as
  // zero and keeps its sign.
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
    // Ends the test on a refusal, since the checks below dereference r.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().to_string();
    ASSERT_TRUE(r->is_number()) << c.text;
    EXPECT_EQ(r->as_number().form(), c.form) << c.text;
    EXPECT_EQ(write_compact(*r), c.written) << c.text;
  }
}

// The bits of the literal read as a tree and as a record field.
std::pair<std::uint64_t, std::uint64_t> read_bits(const std::string& text) {
  auto tree = parse_value(text);
  auto field = from_text<double>(text);
  // Zero bits mean +0.0, so a refused literal differs from the reference whenever its value is not
  // zero.
  if (!tree.ok() || !field.ok()) return {0, 0};
  double a = tree->as_number().as_f64();
  double b = *field;
  std::uint64_t x;
  std::uint64_t y;
  // Comparing bits instead of doubles tells -0.0 from 0.0, which == treats as equal.
  std::memcpy(&x, &a, sizeof a);
  std::memcpy(&y, &b, sizeof b);
  return {x, y};
}

std::uint64_t c_library_bits(const std::string& text) {
  // Plain strtod takes its decimal point from the process locale and would stop at the '.' under
  // one that uses a comma. The "C" locale is created on the first call and kept for the later
  // ones.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  double v = strtod_l(text.c_str(), nullptr, c_locale);
  std::uint64_t x;
  std::memcpy(&x, &v, sizeof v);
  return x;
}

TEST(JsonReader, FloatLiteralsReadToTheNearestDouble) {
  // 9007199254740993 is 2^53+1, exactly halfway between two doubles, and goes to the one with the
  // even significand, ...992; ...995 goes to ...996 by the same rule. 1e22 is the largest power of
  // ten a double holds exactly, 1e23 the first it does not. 4.9e-324 and 2.2250738585072011e-308
  // are subnormal, and 0e99999 is zero despite its exponent.
  const std::string hard[] = {
      "9007199254740992.0", "9007199254740993.0", "9007199254740993e0", "-9007199254740995.0",
      "1e22", "1e23", "1.5e-22", "1.5e-23", "123456789012345678.9e-3", "0.0000000000000000000000000001",
      "0.1", "0.3", "2.675", "1.0000000000000002", "4.9e-324", "2.2250738585072011e-308",
      "1.7976931348623157e308", "1234567890123456789e-5", "12345678901234567890e-5", "0e99999", "-0.0e-5",
      "100000000000000000000000e-10", "0.00000000000000000000012345e20",
  };
  for (const auto& t : hard) {
    auto [tree, field] = read_bits(t);
    EXPECT_EQ(tree, c_library_bits(t)) << t;
    EXPECT_EQ(field, c_library_bits(t)) << t;
  }
  // Random literals around the limits of exact arithmetic: up to 20 digits,
  // a point anywhere, exponents up to 30 either way.
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  // A xorshift generator with a fixed seed, so a failing literal comes back on the next run. The
  // state must not be zero, which the shifts would never leave; bound must not be zero either.
  auto next = [&state](std::uint64_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % bound;
  };
  for (int i = 0; i < 50000; ++i) {
    std::string t = next(2) == 0 ? "-" : "";
    const std::size_t digits = 1 + next(20);
    // Ranges from 0 to digits, but the loop below only meets 1 to digits-1, so both end values
    // give a literal without a point. With digits 3 and point 1 the shape is d.dd.
    const std::size_t point = next(digits + 1);
    // The first digit is 1 to 9 because the reader refuses a leading zero, as in 01.
    t += static_cast<char>('1' + next(9));
    for (std::size_t d = 1; d < digits; ++d) {
      if (d == point) t += '.';
      t += static_cast<char>('0' + next(10));
    }
    // A literal that got no point is given an exponent in any case; without either it would be
    // read as an integer and not test float rounding.
    if (next(2) == 0 || t.find('.') == std::string::npos) {
      t += next(2) == 0 ? "e" : "E-";
      t += std::to_string(next(31));
    }
    auto [tree, field] = read_bits(t);
    ASSERT_EQ(tree, c_library_bits(t)) << t;
    ASSERT_EQ(field, c_library_bits(t)) << t;
  }
}

TEST(JsonReader, StringsDecodeEscapesAndSurrogatePairs) {
  // The raw string hands the escapes to the reader undecoded. The pair d83d, de00 joins to 0x10000
  // + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8. Hex digits may be in either case.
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
      // An object level takes five bytes, {"a":, against one for an array; the column expected
      // below depends on that.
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
    // The error points at the 128th opening bracket. For objects 127 levels of five bytes come
    // before it, so it is byte 636, which is 128 * 5 - 4.
    EXPECT_EQ(deep.error().column, open == '[' ? 128u : 128u * 5 - 4);
    EXPECT_FALSE(parse_json_strict(nest(128)).ok());
  }
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, LenientReaderKeepsTheLastRepeatedKey) {
  const ReadCase cases[] = {
      {R"({"b":1,"a":2,"b":3})", R"(ok: {"a":2,"b":3})"},
      {R"({"c":1,"a":2,"c":3,"a":4,"b":5,"c":6})", R"(ok: {"a":4,"b":5,"c":6})"},
      {R"({"a":1,"a":2,"c":3,"c":4})", R"(ok: {"a":2,"c":4})"},
      {R"({"b":1,"\u0062":2,"a":0})", R"(ok: {"a":0,"b":2})"},
      // Keys alike in their first eight bytes.
      {R"({"identifier_b":1,"identifier_a":2,"identifier_b":3,"identifier":4})",
       R"(ok: {"identifier":4,"identifier_a":2,"identifier_b":3})"},
      {R"({"abcdefgh":1,"abcdefg":2,"abcdefgh\u0000":3,"abcdefgh":4})",
       R"(ok: {"abcdefg":2,"abcdefgh":4,"abcdefgh\u0000":3})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.expected) << "input: " << c.text;
  }
}

TEST(JsonStrictReader, RefusesRepeatedMembersAtEveryDepth) {
  // The column is the last byte of the repeated member's value: in the first case the second 1 is
  // byte 12. An equal value does not excuse the repeat, but the same key in an outer and an inner
  // object is no repeat.
  const ReadCase cases[] = {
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
  // Bytes compare as unsigned: B is 0x42, a is 0x61, and the Thai letter starts with 0xE0. As
  // signed chars the Thai key would come first.
  EXPECT_EQ(write_compact(*r), R"({"B":4,"a":2,"b":1,"ก":3})");
  // A key that ends where another has a zero byte sorts first.
  EXPECT_EQ(parse_error(R"({"a\u0000":1,"a":2,"":3})"), R"(ok: {"":3,"a":2,"a\u0000":1})");
  // Here the first eight bytes are equal, so the order rests on the length alone.
  EXPECT_EQ(parse_error(R"({"abcdefgh\u0000":1,"abcdefgh":2})"), R"(ok: {"abcdefgh":2,"abcdefgh\u0000":1})");
}

}  // namespace
}  // namespace kavrin::json
