#include "json/number_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kavrin::json {

namespace {

// Integers below 2^53 are exact in a double, and each has one shortest digit
// string: its own decimal digits.
constexpr double kExactIntegers = 9007199254740992.0;

template <class Int>
void append_with(std::string& out, Int v, char* (*write)(char*, Int)) {
  char buf[kMaxNumberText];
  out.append(buf, write(buf, v));
}

}  // namespace

char* write_u64(char* p, std::uint64_t v) { return std::to_chars(p, p + kMaxNumberText, v).ptr; }

char* write_i64(char* p, std::int64_t v) { return std::to_chars(p, p + kMaxNumberText, v).ptr; }

char* write_f64(char* p, double v) {
  if (!std::isfinite(v)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  if (v == 0.0) {
    if (std::signbit(v)) *p++ = '-';
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  double magnitude = std::fabs(v);
  if (magnitude < kExactIntegers && magnitude >= 1.0 && magnitude == std::floor(magnitude)) {
    // Whole amounts are common; their digits need no search.
    if (v < 0) *p++ = '-';
    p = write_u64(p, static_cast<std::uint64_t>(magnitude));
    std::memcpy(p, ".0", 2);
    return p + 2;
  }

  // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]XX.
  char sci[kMaxNumberText];
  const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* s = sci;
  if (*s == '-') {
    *p++ = '-';
    ++s;
  }
  char digits[24];
  int n = 0;
  digits[n++] = *s++;
  if (*s == '.') {
    ++s;
    while (*s != 'e') digits[n++] = *s++;
  }
  ++s;  // 'e'
  const bool negative_exp = *s++ == '-';
  int exp = 0;
  while (s < end) exp = exp * 10 + (*s++ - '0');
  if (negative_exp) exp = -exp;
  while (n > 1 && digits[n - 1] == '0') --n;  // to_chars gives none, but be safe

  if (exp < -5 || exp > 15) {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, static_cast<std::size_t>(n - 1));
      p += n - 1;
    }
    *p++ = 'e';
    *p++ = exp < 0 ? '-' : '+';
    return write_u64(p, static_cast<std::uint64_t>(exp < 0 ? -exp : exp));
  }
  if (exp >= 0) {
    const int int_digits = exp + 1;
    if (n <= int_digits) {
      std::memcpy(p, digits, static_cast<std::size_t>(n));
      p += n;
      std::memset(p, '0', static_cast<std::size_t>(int_digits - n));
      p += int_digits - n;
      std::memcpy(p, ".0", 2);
      return p + 2;
    }
    std::memcpy(p, digits, static_cast<std::size_t>(int_digits));
    p += int_digits;
    *p++ = '.';
    std::memcpy(p, digits + int_digits, static_cast<std::size_t>(n - int_digits));
    return p + (n - int_digits);
  }
  *p++ = '0';
  *p++ = '.';
  std::memset(p, '0', static_cast<std::size_t>(-exp - 1));
  p += -exp - 1;
  std::memcpy(p, digits, static_cast<std::size_t>(n));
  return p + n;
}

void append_u64(std::string& out, std::uint64_t v) { append_with<std::uint64_t>(out, v, &write_u64); }

void append_i64(std::string& out, std::int64_t v) { append_with<std::int64_t>(out, v, &write_i64); }

void append_f64(std::string& out, double v) {
  char buf[kMaxNumberText];
  out.append(buf, write_f64(buf, v));
}

std::string format_f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

}  // namespace kavrin::json
