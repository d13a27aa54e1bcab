// Typed records: the shared reading rules (shapes, keys, defaults, errors
// with positions) and the writers' field order and omissions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/codec.h"

namespace kavrin::json {
namespace {

// Enumerator order matters here: nothing but position ties a value to its text, so kAddSdx (0)
// pairs with the first entry of kKindNames and kRefinePdx (2) with the third. Reordering one list
// without the other changes what every record reads and writes.
enum class Kind { kAddSdx, kRemoveSdx, kRefinePdx };
constexpr std::string_view kKindNames[] = {"add_sdx", "remove_sdx", "refine_pdx"};
// The unnamed parameter serves only to select this overload by enum type; its value is ignored.
// The returned span does not own the names, which is fine because kKindNames has static storage.
constexpr std::span<const std::string_view> json_variant_names(Kind) { return kKindNames; }

// The smallest record, with one required field, so an expected message or column in the tests
// depends on a single key.
struct OnlyB {
  std::int32_t b = 0;
  static constexpr std::string_view kJsonName = "OnlyB";
  static constexpr auto json_fields() { return std::tuple{field("b", &OnlyB::b)}; }
};

// All three fields are required, and their listed order is also the element order of the array
// form: ["6701",2] fills an and count, then fails for want of weight.
struct Entry {
  std::string an;
  std::uint32_t count = 0;
  double weight = 0;
  static constexpr std::string_view kJsonName = "Entry";
  static constexpr auto json_fields() {
    return std::tuple{field("an", &Entry::an), field("count", &Entry::count), field("weight", &Entry::weight)};
  }
};

// Defaults before the first required field, as in a raw proposal.
struct Raw {
  std::string note;
  std::vector<std::string> refs;
  // The initialiser is no JSON default, since the field list gives kind no kDefault. The array
  // ["n"] is therefore refused even though the member already holds kAddSdx.
  Kind kind = Kind::kAddSdx;
  // Listed without flags, yet the key may be missing: a plain optional then reads as none, and
  // none is written back as null.
  std::optional<std::string> code;
  static constexpr std::string_view kJsonName = "Raw";
  static constexpr auto json_fields() {
    return std::tuple{field("note", &Raw::note, kDefault), field("refs", &Raw::refs, kDefault),
                      field("kind", &Raw::kind), field("code", &Raw::code)};
  }
};

// Covers the field kinds and flags side by side. Of the two optionals, maybe is written as null
// when none, while left_out disappears; of the two lists, entries is written as [] when empty,
// while empty_left_out disappears.
struct Full {
  std::string text;
  bool flag = false;
  std::int64_t total = 0;
  usize position = 0;
  std::optional<double> maybe;
  std::optional<std::string> left_out;
  std::vector<Entry> entries;
  std::vector<std::string> empty_left_out;
  std::pair<std::uint64_t, std::uint64_t> tick{};
  // Being a std::map, it writes its keys sorted whatever their input order, and a repeated key in
  // the input overwrites the earlier entry instead of failing as a repeated record field does.
  std::map<std::string, std::int32_t> counts;
  Value raw;
  static constexpr std::string_view kJsonName = "Full";
  static constexpr auto json_fields() {
    return std::tuple{field("text", &Full::text),
                      field("flag", &Full::flag),
                      field("total", &Full::total),
                      field("position", &Full::position, kDefault),
                      field("maybe", &Full::maybe),
                      field("left_out", &Full::left_out, kSkipIfNone),
                      field("entries", &Full::entries, kDefault),
                      field("empty_left_out", &Full::empty_left_out, kDefault | kSkipIfEmpty),
                      field("tick", &Full::tick, kDefault),
                      field("counts", &Full::counts, kDefault),
                      field("raw", &Full::raw, kDefault)};
  }
};

struct Strict {
  std::string a;
  static constexpr std::string_view kJsonName = "Strict";
  // Turns a key outside json_fields into an error. Records without this constant skip such keys
  // together with their whole value.
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() { return std::tuple{field("a", &Strict::a)}; }
};

// Returns one comparable string for either outcome. On success the record is written back, so an
// expected "ok: ..." text checks the reader and the compact writer together, including defaults
// filled in for missing keys.
template <class T>
std::string text_error(std::string_view text) {
  auto r = from_text<T>(text);
  return r.ok() ? "ok: " + to_compact(*r) : r.error().to_string();
}

// Same result format as text_error, but the text is first parsed to a Value and the record is read
// from that tree. Errors from this route carry no line or column, because the tree holds none.
template <class T>
std::string value_error(std::string_view text) {
  auto v = parse_value(text);
  // The separate prefix keeps a typing slip in a test's JSON from passing as a record-reading
  // error.
  if (!v.ok()) return "bad test input: " + v.error().to_string();
  auto r = from_value<T>(*v);
  return r.ok() ? "ok: " + to_compact(*r) : r.error().to_string();
}

struct Case {
  std::string text;
  std::string expected;
};

TEST(JsonRecordReading, KeysAndShapes) {
  EXPECT_EQ(text_error<OnlyB>(R"({"a":1})"), "missing field `b` at line 1 column 7");
  // Key matching is case-sensitive: "B" counts as an unknown key and is skipped, so the failure is
  // the missing `b`, reported at the closing brace in column 7.
  EXPECT_EQ(text_error<OnlyB>(R"({"B":1})"), "missing field `b` at line 1 column 7");
  // The repeat is refused as soon as its key is read, before its value: column 10 is the closing
  // quote of the second "b". Equal values make no difference.
  EXPECT_EQ(text_error<OnlyB>(R"({"b":1,"b":1})"), "duplicate field `b` at line 1 column 10");
  // Only declared fields are checked for repeats. The unknown "x" appears twice, once with a
  // nested value, and both are skipped.
  EXPECT_EQ(text_error<OnlyB>(R"({"x":1,"b":2,"x":[1,{"y":2}]})"), R"(ok: {"b":2})");
  EXPECT_EQ(text_error<OnlyB>("[5]"), R"(ok: {"b":5})");
  // A surplus element is reported where it starts, the 6 in column 4. The next case also stops in
  // column 4, but at a closing bracket after a comma, which gets its own message.
  EXPECT_EQ(text_error<OnlyB>("[5,6]"), "trailing characters at line 1 column 4");
  EXPECT_EQ(text_error<OnlyB>("[5,]"), "trailing comma at line 1 column 4");
  EXPECT_EQ(text_error<OnlyB>("[]"), "invalid length 0, expected struct OnlyB with 1 element at line 1 column 2");
  EXPECT_EQ(text_error<OnlyB>("\"b\""), "invalid type: string \"b\", expected struct OnlyB at line 1 column 3");
  EXPECT_EQ(text_error<OnlyB>(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(text_error<OnlyB>(R"({"b":1} x)"), "trailing characters at line 1 column 9");
  EXPECT_EQ(text_error<Entry>(R"(["6701",2])"),
            "invalid length 2, expected struct Entry with 3 elements at line 1 column 10");
  // The reported length is the index of the first required element that is missing, not the number
  // present. With ["n"], note takes "n", refs falls back to its default, and kind at index 2 has
  // none, hence "invalid length 2" for a one-element array.
  EXPECT_EQ(text_error<Raw>(R"(["n"])"), "invalid length 2, expected struct Raw with 4 elements at line 1 column 5");
  EXPECT_EQ(text_error<Raw>(R"(["n",[],"remove_sdx",null])"),
            R"(ok: {"note":"n","refs":[],"kind":"remove_sdx","code":null})");
  EXPECT_EQ(text_error<Strict>(R"({"a":"x","b":1})"), "unknown field `b`, expected `a` at line 1 column 12");
}

TEST(JsonRecordReading, FieldValueKinds) {
  // Scalar errors point at the last character of the value: 4294967296 fills columns 19 to 28, so
  // 28 is reported. A sequence is refused before its bracket is consumed, giving column 6 for a
  // value that starts in column 7. An integer outside u32 is an invalid value, whereas 1.0 and -0
  // count as floating point and are an invalid type.
  const Case cases[] = {
      {R"({"an":"1","count":4294967295,"weight":3})", R"(ok: {"an":"1","count":4294967295,"weight":3.0})"},
      {R"({"an":"1","count":4294967296,"weight":3})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {R"({"an":"1","count":-1,"weight":3})", "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"({"an":"1","count":1.0,"weight":3})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 21"},
      {R"({"an":"1","count":-0,"weight":3})",
       "invalid type: floating point `-0.0`, expected u32 at line 1 column 20"},
      {R"({"an":1,"count":1,"weight":3})", "invalid type: integer `1`, expected a string at line 1 column 7"},
      {R"({"an":null,"count":1,"weight":3})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"an":["x"],"count":1,"weight":3})", "invalid type: sequence, expected a string at line 1 column 6"},
      {R"({"an":"1","count":true,"weight":3})", "invalid type: boolean `true`, expected u32 at line 1 column 22"},
      {R"({"an":"1","count":1,"weight":"3"})", "invalid type: string \"3\", expected f64 at line 1 column 32"},
      {R"({"an":"1","count":1,"weight":1e999})", "number out of range at line 1 column 34"},
      {"{\"an\":\"a\\\"b\",\"count\":1,\"weight\":0.5}", R"(ok: {"an":"a\"b","count":1,"weight":0.5})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Entry>(c.text), c.expected) << c.text;
}

TEST(JsonRecordReading, OptionalsListsPairsMapsAndEnums) {
  // Holds just the fields Full cannot do without. It is 34 characters long, so after the opening
  // brace the appended comma sits in column 36; any change to this text shifts the columns
  // expected below.
  const std::string base = R"("text":"t","flag":false,"total":-5)";
  // A defaulted list may be missing but not null, as the entries case shows. A pair needs exactly
  // two elements: [1] fails at its closing bracket in column 46, and [1,2,3] at the surplus 3 in
  // column 49.
  const Case cases[] = {
      {"{" + base + "}",
       R"(ok: {"text":"t","flag":false,"total":-5,"position":0,"maybe":null,"entries":[],"tick":[0,0],"counts":{},"raw":null})"},
      {"{" + base + R"(,"maybe":null,"left_out":"x","position":7,"tick":[1,2],"counts":{"b":2,"a":1,"b":3}})",
       R"(ok: {"text":"t","flag":false,"total":-5,"position":7,"maybe":null,"left_out":"x","entries":[],"tick":[1,2],"counts":{"a":1,"b":3},"raw":null})"},
      {"{" + base + R"(,"entries":null})",
       "invalid type: null, expected a sequence at line 1 column 50"},
      {"{" + base + R"(,"position":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 49"},
      {"{" + base + R"(,"tick":[1]})", "invalid length 1, expected a tuple of size 2 at line 1 column 46"},
      {"{" + base + R"(,"tick":[1,2,3]})", "trailing characters at line 1 column 49"},
      {"{" + base + R"(,"entries":[{"an":"x","count":1}]})",
       "missing field `weight` at line 1 column 67"},
      {"{" + base + R"(,"raw":{"z":[1,2.5,"s"]}})",
       R"(ok: {"text":"t","flag":false,"total":-5,"position":0,"maybe":null,"entries":[],"tick":[0,0],"counts":{},"raw":{"z":[1,2.5,"s"]}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Full>(c.text), c.expected) << c.text;

  EXPECT_EQ(text_error<Raw>(R"({"kind":"change_pdx","code":null})"),
            "unknown variant `change_pdx`, expected one of `add_sdx`, `remove_sdx`, `refine_pdx` at line 1 column 20");
  // An enum value may also be an object whose single key is the variant name and whose value is
  // null. It is written back in the plain string form.
  EXPECT_EQ(text_error<Raw>(R"({"kind":{"refine_pdx":null}})"),
            R"(ok: {"note":"","refs":[],"kind":"refine_pdx","code":null})");
  EXPECT_EQ(text_error<Raw>(R"({"kind":5})"), "expected value at line 1 column 9");
}

// A record that holds a list of its own kind.
struct Node {
  std::string name;
  std::vector<Node> kids;
  static constexpr std::string_view kJsonName = "Node";
  static constexpr auto json_fields() { return std::tuple{field("name", &Node::name), field("kids", &Node::kids)}; }
};

TEST(JsonListReading, ListsReadInOrderAndTakeNoSpareRoom) {
  auto words = from_text<std::vector<std::string>>(R"(["a","bb","ccc","a long text beyond the inline buffer"])");
  ASSERT_TRUE(words);
  EXPECT_EQ(*words, (std::vector<std::string>{"a", "bb", "ccc", "a long text beyond the inline buffer"}));
  EXPECT_EQ(words->capacity(), words->size());

  // Builds [0,1,...,149], long enough that an element lost or reordered while the list grows shows
  // up as a mismatch between index and value.
  std::string text = "[";
  for (int i = 0; i < 150; ++i) text += (i ? "," : "") + std::to_string(i);
  auto numbers = from_text<std::vector<std::uint32_t>>(text + "]");
  ASSERT_TRUE(numbers);
  ASSERT_EQ(numbers->size(), 150u);
  for (std::uint32_t i = 0; i < 150; ++i) EXPECT_EQ((*numbers)[i], i);

  // Lists of one kind inside each other.
  auto tree = from_text<Node>(
      R"({"name":"r","kids":[{"name":"a","kids":[{"name":"a1","kids":[]},{"name":"a2","kids":[]}]},)"
      R"({"name":"b","kids":[]},{"name":"c","kids":[{"name":"c1","kids":[]}]}]})");
  // The outer kids list is still being filled while lists of the same element type are read inside
  // it. The siblings "b" and "c", which follow a nested list, show that the inner reads leave the
  // outer one intact.
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->kids.size(), 3u);
  EXPECT_EQ(tree->kids[0].name, "a");
  ASSERT_EQ(tree->kids[0].kids.size(), 2u);
  EXPECT_EQ(tree->kids[0].kids[1].name, "a2");
  EXPECT_EQ(tree->kids[1].name, "b");
  ASSERT_EQ(tree->kids[2].kids.size(), 1u);
  EXPECT_EQ(tree->kids[2].kids[0].name, "c1");
  EXPECT_EQ(tree->kids[0].kids.capacity(), 2u);

  // A failure inside a list, then lists read as before.
  EXPECT_EQ(text_error<std::vector<Entry>>(R"([{"an":"x","count":1,"weight":2},{"an":"y","count":-1,"weight":2}])"),
            "invalid value: integer `-1`, expected u32 at line 1 column 53");
  // The failed read above had already completed its first entry. Reading the same list type again
  // must yield one entry only, with nothing left over from that attempt.
  EXPECT_EQ(text_error<std::vector<Entry>>(R"([{"an":"x","count":1,"weight":2}])"),
            R"(ok: [{"an":"x","count":1,"weight":2.0}])");
}

TEST(JsonRecordReading, FromValueTree) {
  // Some messages differ from the text route because the tree's length is known in full: [5,6]
  // gives "invalid length 2" here but "trailing characters" when read from text.
  const Case cases[] = {
      {R"({"a":1})", "missing field `b`"},
      {"[5,6]", "invalid length 2, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct OnlyB with 1 element"},
      {"true", "invalid type: boolean `true`, expected struct OnlyB"},
      {R"({"b":2.5})", "invalid type: floating point `2.5`, expected i32"},
      {R"({"b":-7})", R"(ok: {"b":-7})"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<OnlyB>(c.text), c.expected) << c.text;
  // Members are visited in key order: the first wrong one by key is reported.
  EXPECT_EQ(value_error<Entry>(R"({"weight":"w","an":5,"count":1})"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(value_error<Raw>(R"({"kind":"nope"})"),
            "unknown variant `nope`, expected one of `add_sdx`, `remove_sdx`, `refine_pdx`");
  // The object form of a variant accepts null only; the 1 is refused as not being a unit.
  EXPECT_EQ(value_error<Raw>(R"({"kind":{"add_sdx":1}})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(value_error<Strict>(R"({"a":"x","b":1})"), "unknown field `b`, expected `a`");
  EXPECT_EQ(value_error<Full>(R"({"text":"t","flag":true,"total":1,"tick":[1,2,3]})"),
            "invalid length 3, expected fewer elements in array");
}

TEST(JsonRecordWriting, DeclarationOrderOmissionsAndLayouts) {
  Full f;
  f.text = "ไทย\t";
  f.total = -1;
  // JSON has no NaN, so this optional holds a value and is still written as null, the same text as
  // none.
  f.maybe = std::numeric_limits<double>::quiet_NaN();
  f.entries = {Entry{"A1", 2, 3.0}};
  // Given out of order to show that the output follows the map's sorted keys, a before z, while
  // the record's own fields keep declaration order.
  f.counts = {{"z", 1}, {"a", 2}};
  EXPECT_EQ(to_compact(f),
            R"({"text":"ไทย\t","flag":false,"total":-1,"position":0,"maybe":null,"entries":[{"an":"A1","count":2,"weight":3.0}],"tick":[0,0],"counts":{"a":2,"z":1},"raw":null})");
  // Swaps which fields are filled: entries must now appear as [] although empty, and the two
  // fields left out of the first text must appear because they hold something.
  f.entries.clear();
  f.left_out = "x";
  f.empty_left_out = {"e"};
  EXPECT_EQ(to_pretty(f),
            "{\n  \"text\": \"ไทย\\t\",\n  \"flag\": false,\n  \"total\": -1,\n  \"position\": 0,\n"
            "  \"maybe\": null,\n  \"left_out\": \"x\",\n  \"entries\": [],\n  \"empty_left_out\": [\n    \"e\"\n  ],\n"
            "  \"tick\": [\n    0,\n    0\n  ],\n  \"counts\": {\n    \"a\": 2,\n    \"z\": 1\n  },\n  \"raw\": null\n}");
  // Value trees order keys and keep the omissions.
  EXPECT_EQ(write_compact(to_value(f)),
            R"({"counts":{"a":2,"z":1},"empty_left_out":["e"],"entries":[],"flag":false,"left_out":"x","maybe":null,"position":0,"raw":null,"text":"ไทย\t","tick":[0,0],"total":-1})");
  // An empty list at top level also stays on one line in the pretty layout.
  std::vector<Entry> none;
  EXPECT_EQ(to_pretty(none), "[]");
}

TEST(JsonRecordWriting, WrittenRecordsReadBackIdentically) {
  // Uses values at the edges of their types, plus a quote, a backslash and a control character
  // that need escaping, so a loss of precision or a wrong escape changes the text.
  Full f;
  f.text = "a\"b\\\x01";
  f.flag = true;
  f.total = std::numeric_limits<std::int64_t>::min();
  f.position = std::numeric_limits<std::uint64_t>::max();
  f.maybe = 1e16;
  f.entries = {Entry{"x", 0, 0.1}, Entry{"y", 4294967295u, -2.5e-7}};
  f.tick = {3, 4};
  f.raw = Value(Value::Object{{"k", Value::integer(-3)}});
  std::string once = to_compact(f);
  auto back = from_text<Full>(once);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  // Records are compared through their compact text, since Full defines no equality. The tree
  // route below must give the same string although the tree sorts its keys, because writing a
  // record returns to declaration order.
  EXPECT_EQ(to_compact(*back), once);
  auto pretty_back = from_text<Full>(to_pretty(f));
  ASSERT_TRUE(pretty_back.ok());
  EXPECT_EQ(to_compact(*pretty_back), once);
  auto tree_back = from_value<Full>(to_value(f));
  ASSERT_TRUE(tree_back.ok()) << tree_back.error().to_string();
  EXPECT_EQ(to_compact(*tree_back), once);
}

// An optional marked kExplicitNull must be written: null is its none, and a
// missing key is refused like any required field's.
struct Nullable {
  std::optional<std::string> note;
  // Has no flag, in contrast to note: a missing age reads as none and is written as null.
  std::optional<std::int32_t> age;
  static constexpr std::string_view kJsonName = "Nullable";
  static constexpr auto json_fields() {
    return std::tuple{field("note", &Nullable::note, kExplicitNull), field("age", &Nullable::age)};
  }
};

TEST(JsonRecordReading, ExplicitNullFieldsMustBePresent) {
  EXPECT_EQ(to_compact(from_text<Nullable>(R"({"note":null})").value()), R"({"note":null,"age":null})");
  EXPECT_EQ(from_text<Nullable>(R"({"age":3})").error().to_string(), "missing field `note` at line 1 column 9");
  // An empty object fails on note alone; age, a plain optional, raises no complaint. The empty
  // array below fails at index 0 for the same reason.
  EXPECT_EQ(from_value<Nullable>(Value(Value::Object{})).error().to_string(), "missing field `note`");
  EXPECT_EQ(from_text<Nullable>("[]").error().to_string(),
            "invalid length 0, expected struct Nullable with 2 elements at line 1 column 2");
}

// A member added after a record's array form was fixed: read and written in
// the object shape, no element of the array shape (whose length and errors
// stay those of the other fields), defaulted there.
struct Later {
  std::string a;
  std::int32_t b = 0;
  // Listed last and marked kObjectOnly, so the array form has two elements, a and b, and messages
  // say "2 elements" although the record has three fields.
  std::optional<std::string> key;
  static constexpr std::string_view kJsonName = "Later";
  static constexpr auto json_fields() {
    return std::tuple{field("a", &Later::a), field("b", &Later::b, kDefault),
                      field("key", &Later::key, kDefault | kSkipIfNone | kObjectOnly)};
  }
};

TEST(JsonRecordReading, ObjectOnlyFieldsAreNoArrayElements) {
  // In the array form a third element is surplus even if it would suit key: ["x",2,"k"] stops in
  // column 8, where "k" starts. In the object form key is an ordinary declared field, so a repeat
  // is refused at the end of its second key, column 24.
  const Case cases[] = {
      {R"({"a":"x","b":2,"key":"k"})", R"(ok: {"a":"x","b":2,"key":"k"})"},
      {R"({"a":"x"})", R"(ok: {"a":"x","b":0})"},
      {R"({"a":"x","key":"k","key":"k"})", "duplicate field `key` at line 1 column 24"},
      {R"(["x",2])", R"(ok: {"a":"x","b":2})"},
      {R"(["x"])", R"(ok: {"a":"x","b":0})"},
      {R"(["x",2,"k"])", "trailing characters at line 1 column 8"},
      {"[]", "invalid length 0, expected struct Later with 2 elements at line 1 column 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_error<Later>(c.text), c.expected) << c.text;
  // The tree route keeps the same two-element limit but reports the full length, 3, in place of a
  // position.
  EXPECT_EQ(value_error<Later>(R"(["x",2,"k"])"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(value_error<Later>(R"(["x",2])"), R"(ok: {"a":"x","b":2})");
  EXPECT_EQ(value_error<Later>(R"({"a":"x","key":"k"})"), R"(ok: {"a":"x","b":0,"key":"k"})");
}

}  // namespace
}  // namespace kavrin::json
