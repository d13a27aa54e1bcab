// The value tree read from text: values copied, moved or changed after the
// read stand on their own, repeated keys in large unordered objects, escaped
// texts decoded in place, values read from the middle of a text, and the
// memory budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "json/codec.h"
#include "json/parse.h"
#include "json/writer.h"

namespace kavrin::json {
namespace {

Value parsed(std::string_view text) {
  auto v = parse_value(text);
  EXPECT_TRUE(v.ok()) << text << ": " << v.error().to_string();
  return v.ok() ? std::move(v).value() : Value();
}

// The sanitizers catch a value that still points into a freed tree.
TEST(JsonValueTree, ValuesTakenOutOutliveTheTree) {
  Value copied, moved, element;
  {
    std::string text = R"({"list":[1,"two",{"k":"v\n"}],"name":"plain text","obj":{"a":[true,null]}})";
    Value tree = parsed(text);
    text.assign(text.size(), 'x');  // the tree keeps no view of the caller's text
    copied = *tree.find("obj");
    moved = std::move(tree.as_object()["list"]);
    element = tree.find("name")->as_string();
    EXPECT_EQ(write_compact(tree), R"({"list":[1,"two",{"k":"v\n"}],"name":"plain text","obj":{"a":[true,null]}})");
  }
  EXPECT_EQ(write_compact(copied), R"({"a":[true,null]})");
  EXPECT_EQ(write_compact(moved), R"([1,"two",{"k":"v\n"}])");
  EXPECT_EQ(element.as_string(), "plain text");
}

TEST(JsonValueTree, ParsedTreesChangeLikeBuiltOnes) {
  const std::string text = R"({"b":[1,2],"d":{"x":"y"},"a":"s"})";
  Value tree = parsed(text);
  Value built = Value(Value::Object{{"b", Value::Array{Value::u64(1), Value::u64(2)}},
                                    {"d", Value::Object{{"x", "y"}}}, {"a", "s"}});
  ASSERT_EQ(tree, built);
  for (Value* v : {&tree, &built}) {
    auto& o = v->as_object();
    o["b"].as_array().push_back(Value::integer(-3));
    o["b"].as_array()[0] = Value(Value::Object{{"deep", "heap"}});
    o.find("d")->second.as_object().insert_or_assign("x", Value::Array{"z"});
    o.erase("a");
    o.try_emplace("c", Value(true));
    EXPECT_FALSE(o.try_emplace("c", Value(false)).second);
  }
  EXPECT_EQ(tree, built);
  EXPECT_EQ(write_compact(tree), R"({"b":[{"deep":"heap"},2,-3],"c":true,"d":{"x":["z"]}})");
  Value again = tree;  // a deep copy of a changed parsed tree
  tree = Value();
  EXPECT_EQ(write_compact(again), R"({"b":[{"deep":"heap"},2,-3],"c":true,"d":{"x":["z"]}})");
}

std::string object_text(int members, bool descending, int repeat_at) {
  std::string out = "{";
  for (int i = 0; i < members; ++i) {
    int k = descending ? members - i : i;
    if (i == repeat_at) k = descending ? members : 0;
    out += (i ? "," : "") + ("\"k" + std::to_string(1000 + k) + "\":") + std::to_string(i);
  }
  return out + "}";
}

TEST(JsonValueTree, RepeatedKeysInLargeUnorderedObjects) {
  struct Case {
    int members;
    bool descending;
  };
  for (Case c : {Case{5, false}, Case{5, true}, Case{40, false}, Case{40, true}}) {
    SCOPED_TRACE(std::to_string(c.members) + (c.descending ? " descending" : " ascending"));
    const std::string text = object_text(c.members, c.descending, c.members - 2);
    Value tree = parsed(text);
    const auto& o = tree.as_object();
    EXPECT_EQ(o.size(), static_cast<std::size_t>(c.members - 1));
    // The repeat keeps the later value, and the keys come out in order.
    const std::string repeated = "k" + std::to_string(c.descending ? 1000 + c.members : 1000);
    EXPECT_EQ(o.find(repeated)->second, Value::u64(c.members - 2));
    if (c.descending) {
      EXPECT_EQ(o.begin()->second, Value::u64(c.members - 1));
    }
    std::string previous;
    for (const auto& [k, v] : o) {
      EXPECT_LT(previous, std::string(k));
      previous = std::string(k);
    }
    // The strict reader stops right after the repeated member's value.
    auto strict = parse_json_strict(text);
    ASSERT_FALSE(strict.ok());
    std::size_t end = text.find(',' + std::string("\"k"), text.find("\":" + std::to_string(c.members - 2)));
    EXPECT_EQ(strict.error().to_string(), "duplicate object key at line 1 column " + std::to_string(end));
  }
}

TEST(JsonValueTree, EscapedTextsAndKeysDecodeBesidePlainOnes) {
  Value tree = parsed(R"([ "a\"b\\c", "plain", "\u0e01\ud83d\ude00x", {"k\"ey":"v\/", "k":"\t"}, "" ])");
  const auto& a = tree.as_array();
  EXPECT_EQ(a[0].as_string(), "a\"b\\c");
  EXPECT_EQ(a[1].as_string(), "plain");
  EXPECT_EQ(a[2].as_string(), "\xE0\xB8\x81\xF0\x9F\x98\x80x");
  EXPECT_EQ(a[3].find("k\"ey")->as_string(), "v/");
  EXPECT_EQ(a[3].find("k")->as_string(), "\t");
  EXPECT_EQ(a[4].as_string(), "");
}

struct Holder {
  Value raw;
  std::string after;
  static constexpr std::string_view kJsonName = "Holder";
  static constexpr auto json_fields() { return std::tuple{field("raw", &Holder::raw), field("after", &Holder::after)}; }
};

TEST(JsonValueTree, ValuesReadFromTheMiddleOfATextStandAlone) {
  const char* cases[] = {
      R"({"raw":{"s":"x\ny","t":["[\"]",{}]},"after":"z"})",
      R"({"raw":"a\"}","after":"z"})",
      R"({"raw":-12.5e1,"after":"z"})",
      R"({"raw":[],"after":"z"})",
  };
  for (const char* c : cases) {
    std::string text = c;
    auto h = from_text<Holder>(text);
    ASSERT_TRUE(h.ok()) << c << ": " << h.error().to_string();
    auto whole = parse_value(text);
    ASSERT_TRUE(whole.ok());
    text.assign(text.size(), ' ');
    EXPECT_EQ(h->raw, *whole->find("raw")) << c;
    EXPECT_EQ(h->after, "z");
  }
  // Errors inside keep their text and position.
  auto bad = from_text<Holder>(R"({"raw":{"s":"\x"},"after":"z"})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "invalid escape at line 1 column 15");
}

TEST(JsonValueTree, TreesBeyondTheBudgetOfTheSizeCapAreRefused) {
  // The densest document at the cap still reads.
  std::string zeros = "[0";
  while (zeros.size() < 999) zeros += ",0";
  zeros += "]";
  EXPECT_TRUE(parse_value(zeros, zeros.size()).ok());
  EXPECT_TRUE(parse_json_strict(zeros, zeros.size()).ok());
  EXPECT_TRUE(parse_value(R"({"a":{"b":[{}]}})", 17).ok());
  // A text within the cap that is cut short fails as it would without one,
  // however many values it leaves open.
  std::string open_members;
  for (int i = 0; i < 60; ++i) open_members += R"({"k":)";
  const std::string cuts[] = {std::string(14, '[') + "\"", std::string(40, '[') + R"({"a":[0,0,{"b":)",
                              zeros.substr(0, 500), std::string(127, '[') + "0",
                              std::string(63, '[') + open_members + R"({"b":1,"c":)"};
  for (const std::string& cut : cuts) {
    auto plain = parse_value(cut);
    ASSERT_FALSE(plain.ok()) << cut;
    auto capped = parse_value(cut, cut.size());
    ASSERT_FALSE(capped.ok()) << cut;
    EXPECT_EQ(capped.error().to_string(), plain.error().to_string()) << cut;
  }
  // A text four times the cap does not.
  auto lenient = parse_value(zeros, zeros.size() / 4);
  ASSERT_FALSE(lenient.ok());
  EXPECT_EQ(lenient.error().message, "document too large for memory");
  EXPECT_TRUE(lenient.error().has_position());
  auto strict = parse_json_strict(zeros, zeros.size() / 4);
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error(), lenient.error());
  auto keyed = parse_value(object_text(100, false, -1), 100);
  ASSERT_FALSE(keyed.ok());
  EXPECT_EQ(keyed.error().message, "document too large for memory");
}

// An empty text may have no buffer at all (an empty vector's data, a
// default view): it fails as an empty text with one does.
TEST(JsonValueTree, EmptyTextsWithoutABufferFailLikeEmptyOnes) {
  const std::string_view no_buffer;
  ASSERT_EQ(no_buffer.data(), nullptr);
  const std::string expected = parse_value("").error().to_string();
  EXPECT_EQ(parse_value(no_buffer).error().to_string(), expected);
  EXPECT_EQ(parse_value(no_buffer, 100).error().to_string(), expected);
  EXPECT_EQ(parse_json_strict(no_buffer).error().to_string(), expected);
  EXPECT_EQ(parse_json_strict(no_buffer, 100).error().to_string(), expected);
  TextReader lenient(no_buffer);
  EXPECT_EQ(parse_value_at(lenient).error().to_string(), expected);
  TextReader strict(no_buffer);
  EXPECT_EQ(parse_strict_json(strict).error().to_string(), expected);
}

// A small deterministic generator of documents and of changes to them.
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed) {}
  std::size_t below(std::size_t n) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((state_ >> 33) % n);
  }

 private:
  std::uint64_t state_;
};

std::string random_text(Random& rnd) {
  static const char* const kPieces[] = {"a", "k", "z", "\\n", "\\\"", "\\u0e01", "\\ud83d\\ude00", "ไทย", "long text "};
  std::string out = "\"";
  for (std::size_t n = rnd.below(4); n > 0; --n) out += kPieces[rnd.below(std::size(kPieces))];
  return out + "\"";
}

std::string random_document(Random& rnd, int depth) {
  switch (depth > 3 ? rnd.below(4) : rnd.below(7)) {
    case 0: return "null";
    case 1: return rnd.below(2) ? "-17" : "2.5e3";
    case 2: return "true";
    case 3: return random_text(rnd);
    case 4:
    case 5: {
      std::string out = "[";
      for (std::size_t n = rnd.below(5); n > 0; --n) out += random_document(rnd, depth + 1) + (n > 1 ? "," : "");
      return out + "]";
    }
    default: {
      std::string out = "{";
      for (std::size_t n = rnd.below(5); n > 0; --n) {
        out += random_text(rnd) + ":" + random_document(rnd, depth + 1) + (n > 1 ? "," : "");
      }
      return out + "}";
    }
  }
}

using Path = std::vector<std::size_t>;

Value& at_path(Value& root, const Path& path) {
  Value* v = &root;
  for (std::size_t i : path) v = v->is_array() ? &v->as_array()[i] : &(v->as_object().begin() + static_cast<std::ptrdiff_t>(i))->second;
  return *v;
}

void collect_paths(const Value& v, Path& at, std::vector<Path>& out) {
  out.push_back(at);
  std::size_t n = v.is_array() ? v.as_array().size() : v.is_object() ? v.as_object().size() : 0;
  for (std::size_t i = 0; i < n; ++i) {
    at.push_back(i);
    collect_paths(v.is_array() ? v.as_array()[i] : (v.as_object().begin() + static_cast<std::ptrdiff_t>(i))->second, at, out);
    at.pop_back();
  }
}

bool is_prefix(const Path& a, const Path& b) { return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// One change, the same on both trees; values taken out are kept aside.
void change(Value& root, const Path& target, const Path& source, std::size_t op, std::vector<Value>& taken) {
  Value& t = at_path(root, target);
  Value& s = at_path(root, source);
  const bool related = is_prefix(target, source) || is_prefix(source, target);
  switch (op) {
    case 0: t = s; return;
    case 1:
      // A value moved into its own ancestor replaces it; the other way would
      // make a value hold itself.
      if (!is_prefix(source, target)) {
        t = std::move(s);
        if (!is_prefix(target, source)) s = Value::u64(1);
      }
      return;
    case 2:
      if (!related) std::swap(t, s);
      return;
    case 3:
      // What a moved-from value holds is left open; it is set afresh.
      taken.push_back(std::move(t));
      t = Value();
      return;
    case 4: taken.push_back(t); return;
    case 5:
      if (t.is_array()) {
        Value copy = s;
        t.as_array().push_back(std::move(copy));
      } else if (t.is_object()) {
        Value copy = s;
        t.as_object().insert_or_assign(s.is_string() ? s.as_string() : "k", std::move(copy));
      }
      return;
    case 6:
      if (t.is_object() && !t.as_object().empty()) {
        // The key is a view into the member it erases.
        t.as_object().erase(t.as_object().begin()->first);
      } else if (t.is_array()) {
        auto& a = t.as_array();
        std::sort(a.begin(), a.end(), [](const Value& x, const Value& y) { return write_compact(x) < write_compact(y); });
      }
      return;
    default:
      if (t.is_object() && s.is_string()) {
        // A key taken from a text of the same tree.
        t.as_object()[s.as_string()] = Value::u64(7);
      } else if (t.is_array()) {
        t.as_array().clear();
      }
      return;
  }
}

// The sanitizers catch any change that leaves a value pointing into memory
// of the tree that is gone; the built copy shows what the change must give.
TEST(JsonValueTree, ChangesToParsedTreesMatchTheSameChangesToBuiltOnes) {
  Random rnd(20261216);
  for (int round = 0; round < 150; ++round) {
    const std::string text = random_document(rnd, 0);
    SCOPED_TRACE(text);
    std::vector<Value> taken_parsed, taken_built;
    {
      Value parsed_tree = parsed(text);
      Value built = parsed_tree;  // a deep copy: every block its own
      for (int step = 0; step < 12; ++step) {
        std::vector<Path> paths;
        Path at;
        collect_paths(built, at, paths);
        const Path& target = paths[rnd.below(paths.size())];
        const Path& source = paths[rnd.below(paths.size())];
        const std::size_t op = rnd.below(8);
        change(parsed_tree, target, source, op, taken_parsed);
        change(built, target, source, op, taken_built);
        ASSERT_EQ(write_compact(parsed_tree), write_compact(built)) << "step " << step << " op " << op;
      }
      // The parsed tree moved away and back still owns its arena.
      Value moved_root = std::move(parsed_tree);
      parsed_tree = std::move(moved_root);
      EXPECT_EQ(parsed_tree, built);
    }
    ASSERT_EQ(taken_parsed.size(), taken_built.size());
    for (std::size_t i = 0; i < taken_parsed.size(); ++i) {
      EXPECT_EQ(write_compact(taken_parsed[i]), write_compact(taken_built[i]));
    }
  }
}

}  // namespace
}  // namespace kavrin::json
