// Typed JSON reading and writing of the system's records.
//
// A record is a plain struct that describes its fields once:
//
//   struct AuditEntry {
//     std::string an;
//     std::optional<std::string> note;
//     std::vector<std::string> codes;
//     static constexpr std::string_view kJsonName = "AuditEntry";
//     static constexpr auto json_fields() {
//       return std::tuple{json::field("an", &AuditEntry::an),
//                         json::field("note", &AuditEntry::note, json::kSkipIfNone),
//                         json::field("codes", &AuditEntry::codes, json::kDefault)};
//     }
//   };
//
// and is then read from text (json::from_text<AuditEntry>) or from a value
// tree (json::from_value), and written compact, pretty or into a value tree.
// The rules every record shares:
// - Object or array shape. Keys match byte for byte; undeclared keys are
//   skipped (or refused when the type sets kJsonDenyUnknown = true); a
//   repeated declared key fails with "duplicate field"; missing keys are
//   checked in declaration order after the closing brace ("missing field"),
//   an optional field taking none (unless marked kExplicitNull: then its key
//   is required and only null gives none) and a defaulted field the value of
//   its default member initializer.
// - In array shape the elements are the fields in order; a short array gives
//   the remaining defaulted fields their defaults and fails at the first
//   field without one ("invalid length i, expected struct X with N
//   elements"); surplus elements fail with "trailing characters" (text) or
//   "invalid length n, expected fewer elements in array" (value tree).
//   Fields marked kObjectOnly (which must come last) are no elements of
//   the array shape: there they take their defaults and N leaves them out.
// - Writers emit every field in declaration order, none as null, except
//   fields marked kSkipIfNone / kSkipIfEmpty. Value trees order keys.
//
// Enumerations: an enum E with values 0..N-1 and an ADL-visible
//   constexpr std::span<const std::string_view> json_variant_names(E);
// is read from its name (or an object whose single key is the name, with a
// null value) and written as its name.
//
// A field may name its own codec (json::field<MyCodec>(...)) for a legacy or
// special form; a codec is a struct with static read_text, read_value, write
// and to_value functions like the ones below.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json/error.h"
#include "json/parse.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "platform/result.h"

namespace kavrin::json {

// Counts and list positions: a type of its own so that reading errors name
// it with its own word ("usize"), apart from other unsigned 64-bit numbers.
using usize = unsigned long long;

// ---------------------------------------------------------------------------
// Field descriptors

enum FieldFlags : unsigned {
  kRequired = 0,
  kDefault = 1u << 0,      // a missing key (or array element) takes the default value
  kSkipIfNone = 1u << 1,   // an optional that is none is left out when writing
  kSkipIfEmpty = 1u << 2,  // an empty text, list or map is left out when writing
  kExplicitNull = 1u << 3, // an optional whose key must be present: null, not absence, is its none
  kObjectOnly = 1u << 4,   // a member of the object shape only (fields so marked come last)
};

template <class T, class = void>
struct Codec;

template <class R, class M, class C>
struct Field {
  using Record = R;
  using Member = M;
  using CodecType = C;
  std::string_view key;
  M R::*member;
  unsigned flags;
};

template <class C = void, class R, class M>
constexpr auto field(std::string_view key, M R::*member, unsigned flags = kRequired) {
  using UseCodec = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return Field<R, M, UseCodec>{key, member, flags};
}

template <class T>
concept JsonRecord = requires {
  T::json_fields();
  T::kJsonName;
};

template <class E>
concept JsonEnum = std::is_enum_v<E> && requires(E e) {
  { json_variant_names(e) } -> std::convertible_to<std::span<const std::string_view>>;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
constexpr bool deny_unknown() {
  if constexpr (requires { T::kJsonDenyUnknown; }) {
    return T::kJsonDenyUnknown;
  } else {
    return false;
  }
}

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<decltype(T::json_fields())>;
}

// The fields that are elements of the array shape.
template <class T>
constexpr std::size_t array_field_count() {
  return std::apply([](auto... f) { return (std::size_t{0} + ... + ((f.flags & kObjectOnly) ? 0u : 1u)); },
                    T::json_fields());
}

template <class T>
constexpr auto field_keys() {
  return std::apply([](auto... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                    T::json_fields());
}

// Whether every key of T reads as itself when it stands unescaped in a text:
// printable ASCII without a quotation mark or a backslash.
template <class T>
constexpr bool plain_field_keys() {
  for (std::string_view k : field_keys<T>()) {
    for (char c : k) {
      if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    }
  }
  return true;
}

// Calls fn(field) for the field at runtime position i.
template <class Tuple, class Fn, std::size_t... Is>
void visit_at(const Tuple& t, std::size_t i, Fn&& fn, std::index_sequence<Is...>) {
  (void)((i == Is ? (fn(std::get<Is>(t)), true) : false) || ...);
}

template <class T>
std::string expecting(std::string_view) {
  return fmt::format("struct {}", T::kJsonName);
}

template <class T>
std::string length_text() {
  constexpr std::size_t n = array_field_count<T>();
  return fmt::format("struct {} with {} element{}", T::kJsonName, n, n == 1 ? "" : "s");
}

template <class F>
constexpr bool field_may_be_absent(const F& f) {
  return (f.flags & kDefault) != 0 ||
         (IsOptional<typename F::Member>::value && (f.flags & kExplicitNull) == 0);
}

template <class F>
bool field_skipped(const F& f, const typename F::Member& m) {
  using M = typename F::Member;
  if (f.flags & kSkipIfNone) {
    if constexpr (IsOptional<M>::value) {
      if (!m.has_value()) return true;
    }
  }
  if (f.flags & kSkipIfEmpty) {
    if constexpr (requires { m.empty(); }) {
      if (m.empty()) return true;
    }
  }
  return false;
}

// Reads a number at the cursor, as every number field does.
Result<Number, Error> read_number_text(TextReader& r, std::string_view word);

// Checks an integer against [lo, hi]; the error names `word`.
Result<std::int64_t, Error> check_signed(const Number& n, std::int64_t lo, std::int64_t hi,
                                         std::string_view word);
Result<std::uint64_t, Error> check_unsigned(const Number& n, std::uint64_t hi, std::string_view word);

}  // namespace detail

// ---------------------------------------------------------------------------
// Codecs of the field value kinds

template <>
struct Codec<std::string> {
  static Result<void, Error> read_text(TextReader& r, std::string& out);
  static Result<void, Error> read_value(const Value& v, std::string& out);
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static Value to_value(const std::string& v) { return Value(v); }
};

template <>
struct Codec<bool> {
  static Result<void, Error> read_text(TextReader& r, bool& out);
  static Result<void, Error> read_value(const Value& v, bool& out);
  static void write(Writer& w, bool v) { w.boolean(v); }
  static Value to_value(bool v) { return Value(v); }
};

template <>
struct Codec<double> {
  static Result<void, Error> read_text(TextReader& r, double& out);
  static Result<void, Error> read_value(const Value& v, double& out);
  static void write(Writer& w, double v) { w.f64(v); }
  static Value to_value(double v) { return Value::f64(v); }
};

template <>
struct Codec<Value> {
  static Result<void, Error> read_text(TextReader& r, Value& out);
  static Result<void, Error> read_value(const Value& v, Value& out) {
    out = v;
    return {};
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
  static Value to_value(const Value& v) { return v; }
};

template <class T>
constexpr std::string_view integer_word() {
  if constexpr (std::is_same_v<T, usize>) return "usize";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>>> {
  static constexpr std::string_view kWord = integer_word<T>();

  static Result<void, Error> check(const Number& n, T& out) {
    if constexpr (std::is_signed_v<T>) {
      auto v = detail::check_signed(n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), kWord);
      if (!v.ok()) return Err{std::move(v).error()};
      out = static_cast<T>(*v);
    } else {
      auto v = detail::check_unsigned(n, std::numeric_limits<T>::max(), kWord);
      if (!v.ok()) return Err{std::move(v).error()};
      out = static_cast<T>(*v);
    }
    return {};
  }
  static Result<void, Error> read_text(TextReader& r, T& out) {
    Number n = KAVRIN_TRY(detail::read_number_text(r, kWord));
    auto c = check(n, out);
    if (!c.ok()) return Err{r.fix_position(std::move(c).error())};
    return {};
  }
  static Result<void, Error> read_value(const Value& v, T& out) {
    if (!v.is_number()) return Err{invalid_type(describe_value(v), kWord)};
    return check(v.as_number(), out);
  }
  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.i64(v);
    } else {
      w.u64(v);
    }
  }
  static Value to_value(T v) {
    if constexpr (std::is_signed_v<T>) {
      return Value::integer(v);
    } else {
      return Value::u64(v);
    }
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static Result<void, Error> read_text(TextReader& r, std::optional<T>& out) {
    if (r.parse_whitespace() == 'n') {
      r.eat();
      KAVRIN_TRY(r.parse_ident("ull"));
      out.reset();
      return {};
    }
    T inner{};
    KAVRIN_TRY(Codec<T>::read_text(r, inner));
    out = std::move(inner);
    return {};
  }
  static Result<void, Error> read_value(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T inner{};
    KAVRIN_TRY(Codec<T>::read_value(v, inner));
    out = std::move(inner);
    return {};
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static Value to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : Value(); }
};

// A sequence container read element by element with `Elem`'s codec.
template <class T, class ElemCodec = Codec<T>>
struct ListCodec {
  static Result<void, Error> read_text(TextReader& r, std::vector<T>& out) {
    int c = r.parse_whitespace();
    if (c == -1) return Err{r.peek_error(SyntaxCode::kEofWhileParsingValue)};
    if (c != '[') return Err{r.peek_invalid_type("a sequence")};
    KAVRIN_TRY(r.enter());
    r.eat();
    out.clear();
    // Short lists (most of a record's) are read into this thread's scratch
    // list of the type and then moved into `out` sized exactly: one
    // allocation of the final size instead of the growing ones, and no
    // unused room kept. A long list, or one read while the scratch list is
    // already in use, grows in `out` as usual.
    thread_local Scratch scratch;
    const bool scratched = !scratch.busy;
    std::vector<T>* into = &out;
    if (scratched) {
      scratch.busy = true;
      into = &scratch.items;
    }
    auto spill = [&] {
      if (into == &out) return;
      if (out.capacity() < scratch.items.size()) out.reserve(scratch.items.size());
      std::move(scratch.items.begin(), scratch.items.end(), std::back_inserter(out));
      scratch.items.clear();
      into = &out;
    };
    bool first = true;
    Result<void, Error> body = [&]() -> Result<void, Error> {
      for (;;) {
        bool more = KAVRIN_TRY(r.has_next_element(first));
        if (!more) return {};
        if (into->size() == kScratchItems) spill();
        into->emplace_back();
        if (auto read = ElemCodec::read_text(r, into->back()); !read.ok()) {
          into->pop_back();
          return read;
        }
      }
    }();
    spill();
    if (scratched) scratch.busy = false;
    r.leave();
    auto end = r.end_seq();
    if (!body.ok()) return Err{r.fix_position(std::move(body).error())};
    if (!end.ok()) return Err{r.fix_position(std::move(end).error())};
    return {};
  }
  // The most elements read into the scratch list before a list is read in
  // place.
  static constexpr std::size_t kScratchItems = 64;
  struct Scratch {
    std::vector<T> items;
    bool busy = false;
  };

  static Result<void, Error> read_value(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return Err{invalid_type(describe_value(v), "a sequence")};
    const auto& items = v.as_array();
    out.clear();
    // At most 1 MiB reserved up front; a larger list grows as it is read.
    out.reserve(std::min(items.size(), (std::size_t{1} << 20) / std::max<std::size_t>(sizeof(T), 1)));
    for (const auto& item : items) {
      T x{};
      KAVRIN_TRY(ElemCodec::read_value(item, x));
      out.push_back(std::move(x));
    }
    return {};
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    const std::size_t start = w.size();
    for (std::size_t i = 0; i < v.size(); ++i) {
      ElemCodec::write(w, v[i]);
      w.list_progress(start, i + 1, v.size());
    }
    w.end_array();
  }
  static Value to_value(const std::vector<T>& v) {
    Value::Array a;
    a.reserve(v.size());
    for (const auto& x : v) a.push_back(ElemCodec::to_value(x));
    return Value(std::move(a));
  }
};

template <class T>
struct Codec<std::vector<T>> : ListCodec<T> {};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static constexpr std::string_view kWanted = "a tuple of size 2";
  static Result<void, Error> read_text(TextReader& r, std::pair<A, B>& out) {
    int c = r.parse_whitespace();
    if (c == -1) return Err{r.peek_error(SyntaxCode::kEofWhileParsingValue)};
    if (c != '[') return Err{r.peek_invalid_type(kWanted)};
    KAVRIN_TRY(r.enter());
    r.eat();
    bool first = true;
    Result<void, Error> body = [&]() -> Result<void, Error> {
      if (!KAVRIN_TRY(r.has_next_element(first))) return Err{invalid_length(0, kWanted)};
      KAVRIN_TRY(Codec<A>::read_text(r, out.first));
      if (!KAVRIN_TRY(r.has_next_element(first))) return Err{invalid_length(1, kWanted)};
      KAVRIN_TRY(Codec<B>::read_text(r, out.second));
      return {};
    }();
    r.leave();
    auto end = r.end_seq();
    if (!body.ok()) return Err{r.fix_position(std::move(body).error())};
    if (!end.ok()) return Err{r.fix_position(std::move(end).error())};
    return {};
  }
  static Result<void, Error> read_value(const Value& v, std::pair<A, B>& out) {
    if (!v.is_array()) return Err{invalid_type(describe_value(v), kWanted)};
    const auto& a = v.as_array();
    if (a.size() < 2) return Err{invalid_length(a.size(), kWanted)};
    if (a.size() > 2) return Err{invalid_length(a.size(), "fewer elements in array")};
    KAVRIN_TRY(Codec<A>::read_value(a[0], out.first));
    KAVRIN_TRY(Codec<B>::read_value(a[1], out.second));
    return {};
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }
  static Value to_value(const std::pair<A, B>& v) {
    return Value(Value::Array{Codec<A>::to_value(v.first), Codec<B>::to_value(v.second)});
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  using Map = std::map<std::string, T>;
  static Result<void, Error> read_text(TextReader& r, Map& out) {
    int c = r.parse_whitespace();
    if (c == -1) return Err{r.peek_error(SyntaxCode::kEofWhileParsingValue)};
    if (c != '{') return Err{r.peek_invalid_type("a map")};
    KAVRIN_TRY(r.enter());
    r.eat();
    out.clear();
    bool first = true;
    Result<void, Error> body = [&]() -> Result<void, Error> {
      std::string key;
      for (;;) {
        if (!KAVRIN_TRY(r.has_next_key(first))) return {};
        r.eat();
        KAVRIN_TRY(r.parse_string(key));
        KAVRIN_TRY(r.parse_object_colon());
        T item{};
        KAVRIN_TRY(Codec<T>::read_text(r, item));
        out.insert_or_assign(key, std::move(item));
      }
    }();
    r.leave();
    auto end = r.end_map();
    if (!body.ok()) return Err{r.fix_position(std::move(body).error())};
    if (!end.ok()) return Err{r.fix_position(std::move(end).error())};
    return {};
  }
  static Result<void, Error> read_value(const Value& v, Map& out) {
    if (!v.is_object()) return Err{invalid_type(describe_value(v), "a map")};
    out.clear();
    for (const auto& [k, item] : v.as_object()) {
      T x{};
      KAVRIN_TRY(Codec<T>::read_value(item, x));
      out.emplace(k, std::move(x));
    }
    return {};
  }
  static void write(Writer& w, const Map& v) {
    w.begin_object();
    for (const auto& [k, x] : v) {
      w.key(k);
      Codec<T>::write(w, x);
    }
    w.end_object();
  }
  static Value to_value(const Map& v) {
    Value::Object o;
    for (const auto& [k, x] : v) o.emplace(k, Codec<T>::to_value(x));
    return Value(std::move(o));
  }
};

// ---------------------------------------------------------------------------
// Enumerations

namespace detail {
// The variant name at the cursor (a JSON string), matched against `names`.
Result<std::size_t, Error> read_variant_name(TextReader& r, std::span<const std::string_view> names);
// Reads the whole enumerated value: "name" or {"name":null}.
Result<std::size_t, Error> read_enum_text(TextReader& r, std::span<const std::string_view> names);
Result<std::size_t, Error> read_enum_value(const Value& v, std::span<const std::string_view> names);
}  // namespace detail

// Selected through the second parameter rather than a constrained partial
// specialization: with two constrained partial specializations (this one and
// the records'), GCC 12 gives the records' codecs internal linkage, so every
// source kept a copy of its own and none could be compiled once for all.
template <class E>
struct Codec<E, std::enable_if_t<JsonEnum<E>>> {
  static std::span<const std::string_view> names() { return json_variant_names(E{}); }
  static Result<void, Error> read_text(TextReader& r, E& out) {
    std::size_t i = KAVRIN_TRY(detail::read_enum_text(r, names()));
    out = static_cast<E>(i);
    return {};
  }
  static Result<void, Error> read_value(const Value& v, E& out) {
    std::size_t i = KAVRIN_TRY(detail::read_enum_value(v, names()));
    out = static_cast<E>(i);
    return {};
  }
  static void write(Writer& w, E v) { w.string(names()[static_cast<std::size_t>(v)]); }
  static Value to_value(E v) { return Value(names()[static_cast<std::size_t>(v)]); }
};

// ---------------------------------------------------------------------------
// Records

template <JsonRecord T>
struct Codec<T> {
  static constexpr std::size_t kCount = detail::field_count<T>();
  static constexpr bool kPlainKeys = detail::plain_field_keys<T>();

  static Result<void, Error> read_text(TextReader& r, T& out);

  static Result<void, Error> read_value(const Value& v, T& out);

  static void write(Writer& w, const T& v);

  static Value to_value(const T& v);

 private:
  template <std::size_t... I>
  static void write_fields(Writer& w, const T& v, std::index_sequence<I...>) {
    (write_field<I>(w, v), ...);
  }

  template <std::size_t I>
  static void write_field(Writer& w, const T& v) {
    static constexpr auto f = std::get<I>(T::json_fields());
    if (detail::field_skipped(f, v.*(f.member))) return;
    // The keys are fixed: those that need no escape are copied as they are.
    if constexpr (Writer::is_plain_key(f.key)) {
      w.plain_key(f.key);
    } else {
      w.key(f.key);
    }
    std::decay_t<decltype(f)>::CodecType::write(w, v.*(f.member));
  }

  static std::size_t find_key(std::string_view k) {
    static constexpr auto keys = detail::field_keys<T>();
    for (std::size_t i = 0; i < kCount; ++i) {
      if (keys[i] == k) return i;
    }
    return kCount;
  }

  // A defaulted field takes the value that the record's own default member
  // initializer gives it (an empty text, zero, none, or a word such as
  // "medium" where the record declares one).
  template <class F>
  static void set_default(const F& f, T& out) {
    static const T defaults{};
    out.*(f.member) = defaults.*(f.member);
  }

  static Result<void, Error> finish_missing(T& out, const std::array<bool, kCount>& seen) {
    static constexpr auto fields = T::json_fields();
    Result<void, Error> res;
    std::size_t i = 0;
    std::apply([&](const auto&... f) {
      (void)((seen[i++] ? true
                        : (detail::field_may_be_absent(f)
                               ? (set_default(f, out), true)
                               : (res = Err{missing_field(f.key)}, false))) &&
             ...);
    }, fields);
    return res;
  }

  template <class F>
  static bool read_element_value(const F& f, const Value::Array& items, std::size_t i, T& out,
                                 Result<void, Error>& res) {
    if (f.flags & kObjectOnly) {
      set_default(f, out);
      return true;
    }
    if (i < items.size()) {
      res = F::CodecType::read_value(items[i], out.*(f.member));
      return res.ok();
    }
    if (f.flags & kDefault) {
      set_default(f, out);
      return true;
    }
    res = Err{invalid_length(i, detail::length_text<T>())};
    return false;
  }

  static Result<void, Error> read_seq(TextReader& r, T& out) {
    static constexpr auto fields = T::json_fields();
    bool first = true;
    Result<void, Error> res;
    std::size_t i = 0;
    std::apply([&](const auto&... f) {
      (void)((read_element_text(f, r, first, i++, out, res)) && ...);
    }, fields);
    return res;
  }

  template <class F>
  static bool read_element_text(const F& f, TextReader& r, bool& first, std::size_t i, T& out,
                                Result<void, Error>& res) {
    if (f.flags & kObjectOnly) {
      set_default(f, out);
      return true;
    }
    auto more = r.has_next_element(first);
    if (!more.ok()) {
      res = Err{std::move(more).error()};
      return false;
    }
    if (*more) {
      res = F::CodecType::read_text(r, out.*(f.member));
      return res.ok();
    }
    if (f.flags & kDefault) {
      set_default(f, out);
      return true;
    }
    res = Err{invalid_length(i, detail::length_text<T>())};
    return false;
  }

  static Result<void, Error> read_map(TextReader& r, T& out) {
    static constexpr auto fields = T::json_fields();
    static constexpr auto keys = detail::field_keys<T>();
    std::array<bool, kCount> seen{};
    bool first = true;
    std::string key;
    // Written records hold their keys in declaration order: the key after
    // the one just read is tried first.
    std::size_t next = 0;
    for (;;) {
      if (!KAVRIN_TRY(r.has_next_key(first))) break;
      r.eat();
      std::size_t i;
      if (kPlainKeys && next < kCount && r.take_key(keys[next])) {
        // The expected key stands as it is in the text: no copy, no search.
        i = next;
      } else {
        KAVRIN_TRY(r.parse_string(key));
        i = next < kCount && keys[next] == key ? next : find_key(key);
      }
      next = i + 1;
      if (i == kCount) {
        if constexpr (detail::deny_unknown<T>()) {
          return Err{unknown_field(key, keys.data(), keys.size())};
        }
        KAVRIN_TRY(r.parse_object_colon());
        KAVRIN_TRY(r.ignore_value());
        continue;
      }
      if (seen[i]) return Err{duplicate_field(keys[i])};
      seen[i] = true;
      KAVRIN_TRY(r.parse_object_colon());
      Result<void, Error> res;
      detail::visit_at(fields, i, [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        res = F::CodecType::read_text(r, out.*(f.member));
      }, std::make_index_sequence<kCount>{});
      KAVRIN_TRY(std::move(res));
    }
    return finish_missing(out, seen);
  }
};

// The entry points of a record's codec are defined out of the class, so that
// a record's header may declare its codec compiled elsewhere (an explicit
// instantiation declaration): the compiler then instantiates these for that
// record only where the record's codecs are compiled.

template <JsonRecord T>
Result<void, Error> Codec<T>::read_text(TextReader& r, T& out) {
  int c = r.parse_whitespace();
  if (c == -1) return Err{r.peek_error(SyntaxCode::kEofWhileParsingValue)};
  Result<void, Error> body;
  Result<void, Error> end;
  if (c == '[') {
    KAVRIN_TRY(r.enter());
    r.eat();
    body = read_seq(r, out);
    r.leave();
    end = r.end_seq();
  } else if (c == '{') {
    KAVRIN_TRY(r.enter());
    r.eat();
    body = read_map(r, out);
    r.leave();
    end = r.end_map();
  } else {
    return Err{r.peek_invalid_type(detail::expecting<T>(""))};
  }
  if (!body.ok()) return Err{r.fix_position(std::move(body).error())};
  if (!end.ok()) return Err{r.fix_position(std::move(end).error())};
  return {};
}

template <JsonRecord T>
Result<void, Error> Codec<T>::read_value(const Value& v, T& out) {
  static constexpr auto fields = T::json_fields();
  if (v.is_object()) {
    static constexpr auto keys = detail::field_keys<T>();
    std::array<bool, kCount> seen{};
    for (const auto& member : v.as_object()) {
      const std::string_view k = member.first;
      const Value& item = member.second;  // a plain reference: lambdas below capture it
      std::size_t i = find_key(k);
      if (i == kCount) {
        if constexpr (detail::deny_unknown<T>()) {
          return Err{unknown_field(k, keys.data(), keys.size())};
        }
        continue;
      }
      seen[i] = true;
      Result<void, Error> res;
      detail::visit_at(fields, i, [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        res = F::CodecType::read_value(item, out.*(f.member));
      }, std::make_index_sequence<kCount>{});
      KAVRIN_TRY(std::move(res));
    }
    return finish_missing(out, seen);
  }
  if (v.is_array()) {
    const auto& items = v.as_array();
    Result<void, Error> res;
    std::size_t i = 0;
    std::apply([&](const auto&... f) {
      (void)((read_element_value(f, items, i++, out, res)) && ...);
    }, fields);
    KAVRIN_TRY(std::move(res));
    if (items.size() > detail::array_field_count<T>())
      return Err{invalid_length(items.size(), "fewer elements in array")};
    return {};
  }
  return Err{invalid_type(describe_value(v), detail::expecting<T>(""))};
}

template <JsonRecord T>
void Codec<T>::write(Writer& w, const T& v) {
  w.begin_object();
  write_fields(w, v, std::make_index_sequence<kCount>{});
  w.end_object();
}

template <JsonRecord T>
Value Codec<T>::to_value(const T& v) {
  static constexpr auto fields = T::json_fields();
  Value::Object o;
  std::apply([&](const auto&... f) {
    ((detail::field_skipped(f, v.*(f.member))
          ? void()
          : void(o.insert_or_assign(std::string(f.key),
                                    std::decay_t<decltype(f)>::CodecType::to_value(v.*(f.member))))),
     ...);
  }, fields);
  return Value(std::move(o));
}

// ---------------------------------------------------------------------------
// Entry points

// The declaration index of `key` among T's fields (byte-exact comparison), or
// the unknown-field error that lists T's keys in declaration order: the answer
// a record that refuses undeclared keys gives for any member name.
template <JsonRecord T>
Result<std::size_t, Error> field_index(std::string_view key) {
  static constexpr auto keys = detail::field_keys<T>();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  return Err{unknown_field(key, keys.data(), keys.size())};
}

// Reads one value at the reader's position (no end check).
template <class T>
Result<void, Error> read_text(TextReader& r, T& out) {
  return Codec<T>::read_text(r, out);
}

// Reads a whole document: the value, then only whitespace.
template <class T>
Result<T, Error> from_text(std::string_view text) {
  TextReader r(text);
  T out{};
  KAVRIN_TRY(Codec<T>::read_text(r, out));
  KAVRIN_TRY(r.end());
  return out;
}

template <class T>
Result<T, Error> from_value(const Value& v) {
  T out{};
  KAVRIN_TRY(Codec<T>::read_value(v, out));
  return out;
}

template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

template <class T>
std::string to_compact(const T& v) {
  Writer w(false);
  Codec<T>::write(w, v);
  return w.take();
}

template <class T>
std::string to_pretty(const T& v) {
  Writer w(true);
  Codec<T>::write(w, v);
  return w.take();
}

template <class T>
Value to_value(const T& v) {
  return Codec<T>::to_value(v);
}

}  // namespace kavrin::json
