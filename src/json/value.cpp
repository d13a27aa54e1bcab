#include "json/value.h"

#include <cmath>

namespace kavrin::json {

double Number::as_f64() const {
  switch (form_) {
    case Form::kUnsigned: return static_cast<double>(u_);
    case Form::kSigned: return static_cast<double>(i_);
    case Form::kFloat: return f_;
  }
  return f_;
}

bool operator==(const Number& a, const Number& b) {
  if (a.form_ != b.form_) return false;
  switch (a.form_) {
    case Number::Form::kUnsigned: return a.u_ == b.u_;
    case Number::Form::kSigned: return a.i_ == b.i_;
    case Number::Form::kFloat: return a.f_ == b.f_;
  }
  return false;
}

Value Value::f64(double v) {
  if (!std::isfinite(v)) return Value();
  return Value(Number::from_f64(v));
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

}  // namespace kavrin::json
