/*
 * Holds the parts of the typed JSON codecs that need no template: number range checks, enum names,
 * and the string, boolean, double and raw value codecs. Text readers look at the first character
 * after whitespace and choose by it before consuming it, while tree readers test the kind of the
 * Value. Enum readers return an index into the list of names, which the codec template casts to
 * the enum.
 */
#include "json/codec.h"

namespace kavrin::json {

namespace detail {

// The minus sign is consumed here and passed on as the false argument, whereas a first digit is
// left for parse_number to read. Range is not judged here but by the check functions.
Result<Number, Error> read_number_text(TextReader& r, std::string_view word) {
  int c = r.parse_whitespace();
  if (c == -1) return Err{r.peek_error(SyntaxCode::kEofWhileParsingValue)};
  if (c == '-') {
    r.eat();
    return r.parse_number(false);
  }
  if (c >= '0' && c <= '9') return r.parse_number(true);
  return Err{r.peek_invalid_type(word)};
}

// Each integer form is compared with one bound only, so hi must not be negative and kSigned must
// hold only numbers below zero. For an 8-bit target, 200 fails against 127 and -129 against -128.
// A float form is a type error, not a value error.
Result<std::int64_t, Error> check_signed(const Number& n, std::int64_t lo, std::int64_t hi,
                                         std::string_view word) {
  switch (n.form()) {
    case Number::Form::kUnsigned:
      if (n.u64() <= static_cast<std::uint64_t>(hi)) return static_cast<std::int64_t>(n.u64());
      return Err{invalid_value(describe_number(n), word)};
    case Number::Form::kSigned:
      if (n.i64() >= lo) return n.i64();
      return Err{invalid_value(describe_number(n), word)};
    case Number::Form::kFloat:
      break;
  }
  return Err{invalid_type(describe_number(n), word)};
}

Result<std::uint64_t, Error> check_unsigned(const Number& n, std::uint64_t hi, std::string_view word) {
  switch (n.form()) {
    case Number::Form::kUnsigned:
      if (n.u64() <= hi) return n.u64();
      return Err{invalid_value(describe_number(n), word)};
    // A signed form is refused without looking at its value, as it has no place in an unsigned
    // range.
    case Number::Form::kSigned:
      return Err{invalid_value(describe_number(n), word)};
    case Number::Form::kFloat:
      break;
  }
  return Err{invalid_type(describe_number(n), word)};
}

// The result is a position in `names`, so the list must stand in the order of the enum's values.
Result<std::size_t, Error> read_variant_name(TextReader& r, std::span<const std::string_view> names) {
  int c = r.parse_whitespace();
  if (c == -1) return Err{r.peek_error(SyntaxCode::kEofWhileParsingValue)};
  if (c != '"') return Err{r.peek_invalid_type("variant identifier")};
  r.eat();
  std::string name;
  KAVRIN_TRY(r.parse_string(name));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  // The error is built from the name alone, so the reader has to add the position.
  return Err{r.fix_position(unknown_variant(name, names.data(), names.size()))};
}

Result<std::size_t, Error> read_enum_text(TextReader& r, std::span<const std::string_view> names) {
  int c = r.parse_whitespace();
  if (c == '"') return read_variant_name(r, names);
  if (c == -1) return Err{r.peek_error(SyntaxCode::kEofWhileParsingValue)};
  if (c != '{') return Err{r.peek_error(SyntaxCode::kExpectedSomeValue)};
  // Object form: a single key naming the variant, whose value is null.
  KAVRIN_TRY(r.enter());
  r.eat();
  // The steps between enter and leave run in a lambda, so that an early error return still reaches
  // leave and the nesting count stays balanced.
  auto body = [&]() -> Result<std::size_t, Error> {
    std::size_t i = KAVRIN_TRY(read_variant_name(r, names));
    KAVRIN_TRY(r.parse_object_colon());
    int v = r.parse_whitespace();
    if (v == -1) return Err{r.peek_error(SyntaxCode::kEofWhileParsingValue)};
    if (v != 'n') return Err{r.peek_invalid_type("unit")};
    r.eat();
    KAVRIN_TRY(r.parse_ident("ull"));
    return i;
  }();
  r.leave();
  if (!body.ok()) return body;
  // Only the closing brace may follow, so {"a":null,"b":null} fails at the comma.
  int e = r.parse_whitespace();
  if (e == '}') {
    r.eat();
    return body;
  }
  if (e == -1) return Err{r.error(SyntaxCode::kEofWhileParsingObject)};
  return Err{r.error(SyntaxCode::kExpectedSomeValue)};
}

Result<std::size_t, Error> read_enum_value(const Value& v, std::span<const std::string_view> names) {
  std::string_view name;
  // Stays null for the plain string form, which has no value to check.
  const Value* inner = nullptr;
  if (v.is_string()) {
    name = v.as_string();
  } else if (v.is_object()) {
    const auto& o = v.as_object();
    if (o.size() != 1) return Err{invalid_value("map", "map with a single key")};
    name = o.begin()->first;
    inner = &o.begin()->second;
  } else {
    return Err{invalid_type(describe_value(v), "string or map")};
  }
  std::size_t found = names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      found = i;
      break;
    }
  }
  if (found == names.size()) return Err{unknown_variant(name, names.data(), names.size())};
  // Checked after the name, so an unknown variant is reported first even when its value is wrong
  // too.
  if (inner && !inner->is_null()) return Err{invalid_type(describe_value(*inner), "unit")};
  return found;
}

}  // namespace detail

Result<void, Error> Codec<std::string>::read_text(TextReader& r, std::string& out) {
  int c = r.parse_whitespace();
  if (c == -1) return Err{r.peek_error(SyntaxCode::kEofWhileParsingValue)};
  if (c != '"') return Err{r.peek_invalid_type("a string")};
  // parse_string starts after the opening quotation mark, so the mark is consumed here.
  r.eat();
  return r.parse_string(out);
}

Result<void, Error> Codec<std::string>::read_value(const Value& v, std::string& out) {
  if (!v.is_string()) return Err{invalid_type(describe_value(v), "a string")};
  out = v.as_string();
  return {};
}

Result<void, Error> Codec<bool>::read_text(TextReader& r, bool& out) {
  int c = r.parse_whitespace();
  if (c == -1) return Err{r.peek_error(SyntaxCode::kEofWhileParsingValue)};
  if (c == 't') {
    r.eat();
    // The first letter is already consumed, so only the rest of the word is matched; `out` is set
    // once the whole word has been read.
    KAVRIN_TRY(r.parse_ident("rue"));
    out = true;
    return {};
  }
  if (c == 'f') {
    r.eat();
    KAVRIN_TRY(r.parse_ident("alse"));
    out = false;
    return {};
  }
  return Err{r.peek_invalid_type("a boolean")};
}

Result<void, Error> Codec<bool>::read_value(const Value& v, bool& out) {
  if (!v.is_bool()) return Err{invalid_type(describe_value(v), "a boolean")};
  out = v.as_bool();
  return {};
}

Result<void, Error> Codec<double>::read_text(TextReader& r, double& out) {
  Number n = KAVRIN_TRY(detail::read_number_text(r, "f64"));
  // Integers are accepted as well, but above 2^53 a double cannot hold each one exactly.
  out = n.as_f64();
  return {};
}

Result<void, Error> Codec<double>::read_value(const Value& v, double& out) {
  if (!v.is_number()) return Err{invalid_type(describe_value(v), "f64")};
  out = v.as_number().as_f64();
  return {};
}

Result<void, Error> Codec<Value>::read_text(TextReader& r, Value& out) {
  // Takes a value of whatever kind stands at the cursor, so no first character is tested here.
  out = KAVRIN_TRY(parse_value_at(r));
  return {};
}

}  // namespace kavrin::json
