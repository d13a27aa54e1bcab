#include "grouper/internal/decimal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

namespace kavrin::grouper {
namespace {

using i128 = __int128;
constexpr i128 kMax = (static_cast<i128>(1) << 126) - 1 + (static_cast<i128>(1) << 126);

i128 pow10(int n) {
  i128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// mantissa / 10, rounded half away from zero.
i128 drop_digit(i128 m) {
  i128 q = m / 10, r = m % 10;
  if (r >= 5) ++q;
  if (r <= -5) --q;
  return q;
}

Decimal reduce(Decimal d) {
  d.mantissa = drop_digit(d.mantissa);
  --d.scale;
  return d;
}

// Brings both to the same scale: the smaller scale is raised; when that
// would overflow, the larger one is lowered instead.
void align(Decimal& a, Decimal& b) {
  while (a.scale != b.scale) {
    Decimal& lo = a.scale < b.scale ? a : b;
    Decimal& hi = a.scale < b.scale ? b : a;
    i128 m;
    if (!__builtin_mul_overflow(lo.mantissa, static_cast<i128>(10), &m)) {
      lo.mantissa = m;
      ++lo.scale;
    } else {
      hi = reduce(hi);
    }
  }
}

Decimal saturate(bool negative) { return Decimal{negative ? -kMax : kMax, 0}; }

std::string to_text(i128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  std::string s;
  while (v != 0) {
    int digit = static_cast<int>(v % 10);
    s.push_back(static_cast<char>('0' + (digit < 0 ? -digit : digit)));
    v /= 10;
  }
  if (neg) s.push_back('-');
  return std::string(s.rbegin(), s.rend());
}

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
constexpr double kExactIntegers = 9007199254740992.0;  // 2^53

// The common case without text: a double that some m / 10^s (s up to 9,
// |m| below 2^53) reads back as. With m and 10^s exact doubles, one IEEE
// division rounds exactly as reading the text "m e-s" does, so the test
// below is the round-trip test itself; the smallest such s gives the fewest
// digits, which is the shortest text. When m - 1 or m + 1 reads back as
// well, the shortest text would be the nearest of them, which the slow path
// decides. None when this path cannot tell.
std::optional<Decimal> short_decimal(double value) {
  if (value == 0) return Decimal{0, 0};
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-4 && magnitude < 1e9)) return std::nullopt;
  // Table weights have at most four decimals: one test settles them. Below
  // 1e9 two texts with at most four decimals are never the same double, so
  // the digits of m are the shortest text once its trailing zeros go.
  {
    const double m = std::nearbyint(value * kPow10[4]);
    if (m / kPow10[4] == value) {
      auto mantissa = static_cast<std::int64_t>(m);
      int s = 4;
      while (s > 0 && mantissa % 10 == 0) {
        mantissa /= 10;
        --s;
      }
      return Decimal{mantissa, s};
    }
  }
  for (int s = 5; s < static_cast<int>(std::size(kPow10)); ++s) {
    const double scaled = value * kPow10[s];
    if (std::fabs(scaled) >= kExactIntegers) return std::nullopt;
    const double m = std::nearbyint(scaled);
    if (m / kPow10[s] != value) continue;
    if ((m - 1) / kPow10[s] == value || (m + 1) / kPow10[s] == value) return std::nullopt;
    return Decimal{static_cast<i128>(static_cast<std::int64_t>(m)), s};
  }
  return std::nullopt;
}

}  // namespace

Decimal decimal_from_f64(double value) {
  if (!std::isfinite(value)) return {};
  if (std::optional<Decimal> d = short_decimal(value)) return *d;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  i128 m = 0;
  int scale = 0, digits = 0;
  bool fraction = false;
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] == '.') {
      fraction = true;
      continue;
    }
    m = m * 10 + (text[i] - '0');
    ++digits;
    if (fraction) ++scale;
  }
  int exponent = 0;
  if (i < text.size()) exponent = std::atoi(std::string(text.substr(i + 1)).c_str());
  scale -= exponent;
  if (scale < 0) {
    // A value this large has few digits; beyond 2^96 it is no decimal.
    if (-scale + digits > 30) return {};
    m *= pow10(-scale);
    scale = 0;
  }
  Decimal d{negative ? -m : m, scale};
  while (d.scale > kMaxScale) d = reduce(d);
  if (d.mantissa > (static_cast<i128>(1) << 96) || d.mantissa < -(static_cast<i128>(1) << 96)) {
    // Only an integer part beyond 2^96 is refused; digits after the point
    // are dropped first.
    while (d.scale > 0 && (d.mantissa > (static_cast<i128>(1) << 96) ||
                           d.mantissa < -(static_cast<i128>(1) << 96)))
      d = reduce(d);
    if (d.mantissa > (static_cast<i128>(1) << 96) || d.mantissa < -(static_cast<i128>(1) << 96))
      return {};
  }
  return d;
}

Decimal decimal_from_int(std::int64_t value) { return Decimal{value, 0}; }

Decimal operator+(Decimal a, Decimal b) {
  align(a, b);
  i128 m;
  while (__builtin_add_overflow(a.mantissa, b.mantissa, &m)) {
    if (a.scale == 0) return saturate(a.mantissa < 0);
    a = reduce(a);
    b = reduce(b);
  }
  return Decimal{m, a.scale};
}

Decimal operator-(Decimal a, Decimal b) {
  b.mantissa = -b.mantissa;
  return a + b;
}

Decimal operator*(Decimal a, Decimal b) {
  i128 m;
  while (__builtin_mul_overflow(a.mantissa, b.mantissa, &m)) {
    if (a.scale == 0 && b.scale == 0) return saturate((a.mantissa < 0) != (b.mantissa < 0));
    if (a.scale >= b.scale)
      a = reduce(a);
    else
      b = reduce(b);
  }
  Decimal r{m, a.scale + b.scale};
  while (r.scale > kMaxScale) r = reduce(r);
  return r;
}

double round4_div(Decimal a, std::int64_t divisor) {
  // value * 10^4 = mantissa * 10^(4 - scale) / divisor.
  i128 num = a.mantissa, den = divisor;
  if (a.scale <= 4) {
    if (__builtin_mul_overflow(num, pow10(4 - a.scale), &num))
      return static_cast<double>(a.mantissa) / std::pow(10.0, a.scale) / static_cast<double>(divisor);
  } else if (__builtin_mul_overflow(den, pow10(a.scale - 4), &den)) {
    return std::round(static_cast<double>(a.mantissa) / std::pow(10.0, a.scale) /
                      static_cast<double>(divisor) * 1e4) / 1e4;
  }
  i128 q = num / den, r = num % den;
  i128 twice = r < 0 ? -r * 2 : r * 2;
  if (twice >= den) q += num < 0 ? -1 : 1;
  // The nearest double of q / 10^4: below 2^53 both are exact doubles and
  // one division rounds to it; beyond, the text is read back.
  if (q > -static_cast<i128>(kExactIntegers) && q < static_cast<i128>(kExactIntegers))
    return static_cast<double>(static_cast<std::int64_t>(q)) / kPow10[4];
  std::string text = to_text(q) + "e-4";
  return std::strtod(text.c_str(), nullptr);
}

std::optional<std::int64_t> ten_thousandths(double value) {
  // As in short_decimal: below 1e9, m / 10^4 reading back as `value` makes
  // m / 10^4 the value of its shortest text.
  if (value == 0) return 0;
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-4 && magnitude < 1e9)) return std::nullopt;
  const double m = std::nearbyint(value * kPow10[4]);
  if (m / kPow10[4] != value) return std::nullopt;
  return static_cast<std::int64_t>(m);
}

double round4(double value) {
  // m / 10^4 reading back as `value` (m and 10^4 exact, one IEEE division)
  // means the shortest text of `value` has at most four decimals, which
  // rounding leaves alone; round4_div then gives the same division back.
  // Zero takes the general path, which drops the sign of -0.
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-4 && magnitude < 1e9 && std::nearbyint(value * kPow10[4]) / kPow10[4] == value)
    return value;
  return round4_div(decimal_from_f64(value), 1);
}

}  // namespace kavrin::grouper
