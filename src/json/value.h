// The value tree: the parsed form of any JSON text. Objects hold each key
// once with their members in ascending byte order of the keys, so a tree
// written back as text shows sorted keys.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kavrin::json {

// A JSON number in one of its three forms. A literal with a fraction or an
// exponent is always a float, as is an integer too large for 64 bits.
class Number {
 public:
  enum class Form { kUnsigned, kSigned, kFloat };

  static Number from_u64(std::uint64_t v) { return Number(Form::kUnsigned, v, 0, 0.0); }
  // Requires: v < 0 (non-negative integers are unsigned numbers).
  static Number from_i64(std::int64_t v) { return Number(Form::kSigned, 0, v, 0.0); }
  static Number from_f64(double v) { return Number(Form::kFloat, 0, 0, v); }

  Form form() const { return form_; }
  bool is_u64() const { return form_ == Form::kUnsigned; }
  bool is_i64() const { return form_ == Form::kSigned; }
  bool is_f64() const { return form_ == Form::kFloat; }
  std::uint64_t u64() const { return u_; }
  std::int64_t i64() const { return i_; }
  double f64() const { return f_; }
  // The number as a float, whatever its form.
  double as_f64() const;

  friend bool operator==(const Number& a, const Number& b);

 private:
  Number(Form form, std::uint64_t u, std::int64_t i, double f) : form_(form), u_(u), i_(i), f_(f) {}
  Form form_;
  std::uint64_t u_;
  std::int64_t i_;
  double f_;
};

class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(Number n) : v_(n) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  static Value u64(std::uint64_t v) { return Value(Number::from_u64(v)); }
  // Integers: a non-negative one is an unsigned number, a negative one signed.
  static Value integer(std::int64_t v) {
    return v < 0 ? Value(Number::from_i64(v)) : Value(Number::from_u64(static_cast<std::uint64_t>(v)));
  }
  // A float; NaN and infinities become null, as the writers would write them.
  static Value f64(double v);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_number() const { return kind() == Kind::kNumber; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  // Requires: the matching kind.
  bool as_bool() const { return std::get<bool>(v_); }
  const Number& as_number() const { return std::get<Number>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Member lookup on an object; nullptr when absent or not an object.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

}  // namespace kavrin::json
