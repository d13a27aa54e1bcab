// The writers: the float layout, string escapes and the two text layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "json/codec.h"
#include "json/number_format.h"
#include "json/parse.h"
#include "json/writer.h"
#include "platform/utf8.h"

namespace kavrin::json {
namespace {

// Checks the text that the float formatter and the writers produce, first against fixed tables and
// then against a second, simple implementation in the reference namespace. WriterRandom supplies
// trees, texts and doubles from a fixed starting state, and the same input goes through both
// implementations, which must agree byte for byte. Written text is also read back through the
// parser, floats down to their bits. The last tests write documents of more than 17 MiB to
// exercise the handling of the output buffer: reading it halfway, size prediction for lists and
// reuse of a caller's string.
TEST(JsonNumberFormat, FloatsUseTheShortestDigitsInTheFixedLayout) {
  struct Case {
    double value;
    const char* text;
  };
  // The positional layout covers decimal exponents -5 to 15: 0.00001 and 1e15 are written out,
  // 1e-6 and 1e16 are not. Whole numbers keep a ".0" so that they read back as floats. An exponent
  // has its sign even when positive, and no leading zeros.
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
    // Random bits can form a NaN or an infinity; those are written as null and could not be read
    // back as a number.
    if (!std::isfinite(v)) continue;
    auto back = parse_value(format_f64(v));
    ASSERT_TRUE(back.ok()) << format_f64(v);
    double w = back->as_number().as_f64();
    // Bits are compared so that a lost sign on zero would show.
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
  // None of the three bytes forms a character with its neighbour, so each gives its own U+FFFD.
  // The slash after 0xCD is kept, not swallowed as part of a broken sequence. Keys are repaired
  // just as values are.
  EXPECT_EQ(w.text(), "{\"path\xEF\xBF\xBD\":\"/claims/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD/IPD.txt \\\"x\\\"\\n\"}");
  auto back = parse_value(w.text());
  ASSERT_TRUE(back.ok()) << back.error().to_string();
}

TEST(JsonWriter, PrettyLayoutIndentsTwoSpacesWithoutFinalNewline) {
  auto v = parse_value(R"({"b":[1,{"c":[]}],"a":{},"d":[]})");
  ASSERT_TRUE(v.ok());
  // Empty containers stay on one line at any depth, and members come out in key order, not input
  // order.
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
  // The float turns into null when the value is made, before a writer sees it.
  EXPECT_TRUE(Value::f64(std::numeric_limits<double>::quiet_NaN()).is_null());
  EXPECT_EQ(write_compact(Value::f64(2.0)), "2.0");
  EXPECT_EQ(write_compact(Value::integer(-3)), "-3");
}

// The layout written the plain way, one append at a time: the reference the
// writer's buffer handling, run copies and number shortcuts must match byte
// for byte.
namespace reference {

void escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The repair comes first, so the loop sees valid UTF-8 and can copy bytes from 0x80 up without
  // looking at them.
  const std::string s = platform::repair_utf8(text);
  out += '"';
  for (char ch : s) {
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
    // escape them as controls.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string f64(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same double. The
  // longest result, such as -1.7976931348623157e+308, takes 24 characters, well within the buffer.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::string out;
  if (sci[0] == '-') {
    out += '-';
    sci.erase(0, 1);
  }
  // Splits the scientific text into bare digits and a decimal exponent: 1234.5 arrives as
  // 1.2345e+03 and gives digits 12345, exp 3 and n 5. The sign was removed above, so digits[0] is
  // a digit.
  std::size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  int exp = std::stoi(sci.substr(e + 1));
  int n = static_cast<int>(digits.size());
  if (exp < -5 || exp > 15) {
    out += digits[0];
    if (n > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    return out + std::to_string(exp < 0 ? -exp : exp);
  }
  // The three positional shapes by example: 0.05 has exp -2 and gets one zero after "0."; 1500 has
  // digits 15 and exp 3, so two zeros and ".0" follow; 1234.5 is cut after exp + 1 = 4 digits.
  if (exp < 0) return out + "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  if (n <= exp + 1) return out + digits + std::string(static_cast<std::size_t>(exp + 1 - n), '0') + ".0";
  return out + digits.substr(0, static_cast<std::size_t>(exp + 1)) + "." +
         digits.substr(static_cast<std::size_t>(exp + 1));
}

// depth is the level of v's own brackets; its items stand one level deeper. The line break belongs
// before an item and before the closing bracket, so a container without items prints as [] or {}
// in both layouts.
void write(std::string& out, const Value& v, bool pretty, int depth) {
  auto indent = [&](int d) {
    if (pretty) out += "\n" + std::string(static_cast<std::size_t>(2 * d), ' ');
  };
  switch (v.kind()) {
    case Value::Kind::kNull: out += "null"; return;
    case Value::Kind::kBool: out += v.as_bool() ? "true" : "false"; return;
    case Value::Kind::kNumber: {
      const Number& n = v.as_number();
      if (n.is_u64()) out += std::to_string(n.u64());
      else if (n.is_i64()) out += std::to_string(n.i64());
      else out += f64(n.f64());
      return;
    }
    case Value::Kind::kString: escaped(out, v.as_string()); return;
    case Value::Kind::kArray: {
      out += '[';
      bool first = true;
      for (const auto& item : v.as_array()) {
        if (!first) out += ',';
        first = false;
        indent(depth + 1);
        write(out, item, pretty, depth + 1);
      }
      if (!first) indent(depth);
      out += ']';
      return;
    }
    case Value::Kind::kObject: {
      out += '{';
      bool first = true;
      for (const auto& [k, item] : v.as_object()) {
        if (!first) out += ',';
        first = false;
        indent(depth + 1);
        escaped(out, k);
        out += pretty ? ": " : ":";
        write(out, item, pretty, depth + 1);
      }
      if (!first) indent(depth);
      out += '}';
      return;
    }
  }
}

}  // namespace reference

// Each instance starts from the same state, so a test sees the same sequence on every run,
// whatever other tests ran before it.
class WriterRandom {
 public:
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

  std::string text() {
    // Mostly short, sometimes long enough for the eight-byte scan; any byte.
    std::size_t n = below(8) == 0 ? below(3000) : below(24);
    std::string s(n, ' ');
    for (auto& c : s) {
      std::size_t pick = below(10);
      // Six in ten bytes are lowercase letters, two are arbitrary and two come from six special
      // characters. Arbitrary bytes often break the UTF-8, which brings the repair into play.
      c = static_cast<char>(pick < 6 ? 'a' + below(26) : pick < 8 ? below(256) : "\"\\\x01\x1f/\x7f"[below(6)]);
    }
    return s;
  }

  double number() {
    switch (below(5)) {
      case 0: {
        double v;
        std::uint64_t bits = next();
        std::memcpy(&v, &bits, sizeof v);
        return v;  // any bit pattern: NaN and infinities too
      }
      // The random shift spreads the values over all bit lengths; without it nearly all would be
      // close to 2^64.
      case 1: return static_cast<double>(next() >> below(64)) * (below(2) ? 1 : -1);
      // Values around 2^53, where the gap between neighbouring doubles grows from 1 to 2.
      case 2: return 9007199254740992.0 + static_cast<double>(below(64)) - 32.0;
      case 3: return std::pow(10.0, static_cast<double>(below(40)) - 20.0) * (1 + static_cast<double>(below(3)));
      default: return static_cast<double>(below(100000)) / 100.0;
    }
  }

  Value value(int depth) {
    // From depth 70 only the five scalar kinds are picked, which ends the recursion. From depth 9
    // a container has exactly one child, so deep trees are chains and do not grow in width.
    std::size_t pick = depth >= 70 ? below(5) : below(8);
    switch (pick) {
      case 0: return Value();
      case 1: return Value(below(2) == 0);
      // The shift leaves 0 to 2^63-1, so the negated value minus one runs from -1 to -2^63 without
      // overflow.
      case 2: return below(2) ? Value::u64(next()) : Value::integer(-static_cast<std::int64_t>(next() >> 1) - 1);
      case 3: return Value(Number::from_f64(number()));
      case 4: return Value(text());
      case 5:
      case 6: {
        Value::Array a;
        std::size_t n = depth > 8 ? 1 : below(4);
        for (std::size_t i = 0; i < n; ++i) a.push_back(value(depth + 1));
        return Value(std::move(a));
      }
      default: {
        Value::Object o;
        std::size_t n = depth > 8 ? 1 : below(4);
        // The generated names come from only 50, so a key may repeat; the later value then
        // replaces the earlier one and the object ends up with fewer than n members.
        for (std::size_t i = 0; i < n; ++i) o.insert_or_assign(below(3) ? "k" + std::to_string(below(50)) : text(), value(depth + 1));
        return Value(std::move(o));
      }
    }
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

TEST(JsonWriter, WritesTheSameBytesAsThePlainLayout) {
  WriterRandom random;
  for (int i = 0; i < 300; ++i) {
    const Value v = random.value(0);
    for (bool pretty : {false, true}) {
      std::string expected;
      reference::write(expected, v, pretty, 0);
      ASSERT_EQ(pretty ? write_pretty(v) : write_compact(v), expected) << "tree " << i;
    }
  }
  for (int i = 0; i < 20000; ++i) {
    const double v = random.number();
    ASSERT_EQ(format_f64(v), reference::f64(v)) << v;
  }
}

// Amounts with a few digits after the point take a shortcut to their
// digits; it must give the same text as the full search (the reference)
// everywhere, above all next to the cases it hands back: decimals with many
// digits, values a few units in the last place away from short decimals,
// powers of two (whose interval is lopsided) and the bounds of the
// shortcut and of the positional layout.
TEST(JsonNumberFormat, ShortDecimalsMatchTheFullSearch) {
  WriterRandom random;
  // Moves v by up to four neighbouring doubles either way. below(9) - 4 may wrap around, but
  // unsigned addition wraps back: a draw of 1 subtracts 3. Zero moved downwards becomes a NaN,
  // which both sides write as null.
  auto nudge = [&](double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits += random.below(9) - 4;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  };
  for (int i = 0; i < 400000; ++i) {
    double v = 0;
    switch (i % 6) {
      case 0: {  // up to 17 digits, at any scale the shortcut takes and past it
        // The modulus is drawn first, from 2 to 2^57, so short digit strings turn up as readily as
        // long ones.
        const std::uint64_t digits = random.next() % (std::uint64_t{1} << (1 + random.below(57)));
        v = static_cast<double>(digits) / std::pow(10.0, static_cast<double>(random.below(24)));
        break;
      }
      case 1: v = nudge(static_cast<double>(random.below(100000000)) / std::pow(10.0, static_cast<double>(random.below(12)))); break;
      case 2: v = nudge(std::ldexp(1.0, static_cast<int>(random.below(80)) - 25)); break;
      case 3: v = nudge(std::pow(10.0, static_cast<double>(random.below(26)) - 8)); break;
      case 4: {  // halfway between two short decimals, and its neighbours
        const double step = std::pow(10.0, -static_cast<double>(1 + random.below(8)));
        // For example 12.5 * 0.1 = 1.25, midway between 1.2 and 1.3.
        v = nudge((static_cast<double>(random.below(1000000)) + 0.5) * step);
        break;
      }
      // Just below 2^50 neighbouring doubles are 0.125 apart, so before the nudge this is 2^50 or
      // one of the three values beneath it.
      default: v = nudge(std::ldexp(1.0, 50) - static_cast<double>(random.below(4)) * 0.125); break;
    }
    if (random.below(2)) v = -v;
    ASSERT_EQ(format_f64(v), reference::f64(v)) << std::hexfloat << v;
  }
  // The neighbours of 1e-5 lie on either side of the switch to exponent form, as the lower one has
  // decimal exponent -6. From 2^50 upwards the gap between doubles is 0.25, hence the unequal
  // steps around it.
  const double edges[] = {1e-5, std::nextafter(1e-5, 0.0), std::nextafter(1e-5, 1.0), 0x1p50, 0x1p50 - 0.125,
                          0x1p50 + 0.25, 0x1p-17, 0.1, 0.2, 0.3, 2.675, 1.005, 9.995, 5e-5, 0.00015};
  for (double v : edges) EXPECT_EQ(format_f64(v), reference::f64(v)) << std::hexfloat << v;
}

// Texts are checked and copied in one pass; whatever the mix of ASCII runs
// (across the eight-byte steps), other characters, escapes and bad byte
// sequences, the result is the repaired, escaped text.
TEST(JsonWriter, TextsOfEveryMixMatchTheReference) {
  // The last two rows are a byte that never occurs in UTF-8, a lone continuation byte, a cut
  // character, an overlong form, an encoded surrogate, a code point past U+10FFFF and a cut
  // character followed by A. Joining can also mend them: E0 B8 followed by 80 is a valid
  // character.
  const char* const pieces[] = {"a", "abcdefg", "abcdefghijklmnopq", "\"", "\\", "\n", "\x01", "\x7f",
                                "ไทย", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE2\x82\xAC",
                                "\xFF", "\x80", "\xE0\xB8", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                "\xE0\xB8\x41"};
  WriterRandom random;
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    const std::size_t count = random.below(12);
    for (std::size_t k = 0; k < count; ++k) s += pieces[random.below(std::size(pieces))];
    std::string expected;
    reference::escaped(expected, s);
    Writer w;
    w.string(s);
    ASSERT_EQ(w.take(), expected) << i;
    Writer keyed;
    keyed.begin_object();
    keyed.key(s);
    keyed.null();
    keyed.end_object();
    ASSERT_EQ(keyed.take(), "{" + expected + ":null}") << i;
  }
}

TEST(JsonWriter, PlainKeysAndDeepNestingKeepTheLayout) {
  // Keys written both ways, 80 levels deep (past the writer's indent table).
  for (bool pretty : {false, true}) {
    Writer w(pretty);
    Value tree = Value::u64(1);
    // Of the two keys "k" is plain and the one with a quote is not, so every level uses both ways
    // of writing a key.
    for (int d = 0; d < 80; ++d) tree = Value(Value::Object{{"k", std::move(tree)}, {"a\"b", Value::Array{}}});
    std::string expected;
    reference::write(expected, tree, pretty, 0);
    std::function<void(const Value&)> put = [&](const Value& v) {
      if (!v.is_object()) return w.value(v);
      w.begin_object();
      for (const auto& [k, item] : v.as_object()) {
        // plain_key is only called for keys that pass this check; the assertions below show that
        // it turns down quotes, controls and non-ASCII characters.
        if (Writer::is_plain_key(k)) {
          w.plain_key(k);
        } else {
          w.key(k);
        }
        put(item);
      }
      w.end_object();
    };
    put(tree);
    EXPECT_EQ(w.take(), expected);
  }
  static_assert(Writer::is_plain_key("adm_w") && !Writer::is_plain_key("a\"b") && !Writer::is_plain_key("a\x01") &&
                !Writer::is_plain_key("ก"));
}

TEST(JsonWriter, LargeTextsComeOutWhole) {
  // More than the writer's chunk size, with text() read halfway; every
  // hundredth text needs escapes.
  WriterRandom random;
  Writer w(true);
  std::string expected = "[";
  w.begin_array();
  std::string halfway;
  for (int i = 0; i < 12000; ++i) {
    // 12000 texts of 1500 bytes, with quotes, commas and indents, make about 18 million bytes,
    // just over the 17 MiB asserted below. A shorter text or a lower count would fail that
    // assertion.
    std::string s(1500, static_cast<char>('a' + i % 26));
    if (i % 100 == 0) s += random.text();
    w.string(s);
    expected += i == 0 ? "\n  " : ",\n  ";
    if (i % 100 == 0) {
      reference::escaped(expected, s);
    } else {
      expected += '"' + s + '"';
    }
    if (i == 6000) halfway = w.text();
  }
  w.end_array();
  expected += "\n]";
  // Compared with EXPECT_TRUE so that a failure does not print megabytes. That the text read
  // halfway is a prefix, and the final text whole, shows that text() leaves the writer able to go
  // on.
  EXPECT_TRUE(halfway == expected.substr(0, halfway.size()));
  ASSERT_GT(expected.size(), std::size_t{17} << 20);
  const std::string text = w.take();
  EXPECT_TRUE(text == expected);
  // take() hands the text over and leaves the writer empty.
  EXPECT_EQ(w.take(), "");
}

TEST(JsonWriter, ListsPredictTheirSizeWithoutChangingTheText) {
  // Element sizes that stay, grow past the prediction, or shrink below it.
  struct Case {
    const char* name;
    std::size_t first_count, first_size, then_count, then_size;
  };
  // Growing goes from 4 million bytes of short elements to 24 million of long ones; shrinking has
  // nearly all its bytes in the first quarter of its elements. A guess from the early elements is
  // thus far too low or far too high.
  const Case cases[] = {
      {"uniform", 12000, 1500, 0, 0},
      {"growing", 4000, 1000, 8000, 3000},
      {"shrinking", 3000, 3000, 9000, 10},
  };
  for (const auto& c : cases) {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < c.first_count + c.then_count; ++i) {
      list.emplace_back(i < c.first_count ? c.first_size : c.then_size, static_cast<char>('a' + i % 26));
    }
    // One element needs escapes, so its written size differs from its length.
    list[7] += "\"\x01";
    std::string expected = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i != 0) expected += ',';
      if (i == 7) {
        reference::escaped(expected, list[i]);
      } else {
        expected.append(1, '"').append(list[i]).append(1, '"');
      }
    }
    expected += ']';
    EXPECT_TRUE(to_compact(list) == expected) << c.name;
  }
}

TEST(JsonWriter, ReusedBuffersHoldTheSameText) {
  // A document of more than the writer's chunk size, written into buffers
  // larger than it, smaller than it, and after the writer has begun.
  std::vector<std::string> list;
  for (int i = 0; i < 12000; ++i) list.emplace_back(1500, static_cast<char>('a' + i % 26));
  list[5] += "\"\x01\xff";
  // Written without a reused buffer, this is the text that the cases below must reproduce.
  const std::string expected = to_compact(list);
  ASSERT_GT(expected.size(), std::size_t{17} << 20);
  auto write = [&](Writer& w) {
    w.begin_array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      w.string(list[i]);
      w.list_progress(1, i + 1, list.size());
    }
    w.end_array();
    return w.take();
  };
  struct Case {
    const char* name;
    std::size_t room;
    bool begun;
    bool kept;
  };
  const Case cases[] = {
      {"larger", expected.size() * 5 / 4, false, true},
      {"smaller", expected.size() / 2, false, false},
      {"tiny", 10, false, false},
      {"after the first value", expected.size() * 5 / 4, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer = "old content";
    buffer.reserve(c.room);
    // The address is noted before the move and only compared later. Moving a string that is on the
    // heap passes its memory on, so an equal address at the end means the text was built in the
    // caller's buffer without reallocation.
    const char* memory = buffer.data();
    Writer w;
    if (c.begun) {
      // The array is begun before the buffer is handed over, so the opening bracket already
      // written must survive, and "old content" must not appear.
      w.begin_array();
      w.reuse(std::move(buffer));
      for (std::size_t i = 0; i < list.size(); ++i) w.string(list[i]);
      w.end_array();
      EXPECT_TRUE(w.take() == expected);
      continue;
    }
    w.reuse(std::move(buffer));
    const std::string text = write(w);
    EXPECT_TRUE(text == expected);
    EXPECT_EQ(text.data() == memory, c.kept);
  }
}

}  // namespace
}  // namespace kavrin::json
