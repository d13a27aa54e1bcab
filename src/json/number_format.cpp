#include "json/number_format.h"

#include <charconv>
#include <cmath>

namespace kavrin::json {

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0.0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]XX.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[24];
  int n = 0;
  const char* e = p;
  while (*e != 'e') {
    if (*e != '.') digits[n++] = *e;
    ++e;
  }
  int exp = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), r.ptr, exp);
  while (n > 1 && digits[n - 1] == '0') --n;  // to_chars gives none, but be safe

  if (exp < -5 || exp > 15) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    append_i64(out, exp < 0 ? -exp : exp);
    return;
  }
  if (exp >= 0) {
    int int_digits = exp + 1;
    if (n <= int_digits) {
      out.append(digits, static_cast<std::size_t>(n));
      out.append(static_cast<std::size_t>(int_digits - n), '0');
      out += ".0";
    } else {
      out.append(digits, static_cast<std::size_t>(int_digits));
      out += '.';
      out.append(digits + int_digits, static_cast<std::size_t>(n - int_digits));
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits, static_cast<std::size_t>(n));
  }
}

std::string format_f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

}  // namespace kavrin::json
