// A small fixed-point decimal for the weight arithmetic: a 128-bit mantissa
// with up to 28 fractional digits. Addition, subtraction and multiplication
// are exact while the result fits (every value a DRG table holds does);
// a result that would overflow drops fractional digits, rounding half away
// from zero, and saturates only when no fractional digit is left.
#pragma once

#include <cstdint>
#include <optional>

namespace kavrin::grouper {

struct Decimal {
  __int128 mantissa = 0;
  int scale = 0;  // 0 to kMaxScale: value = mantissa / 10^scale
};

inline constexpr int kMaxScale = 28;

// The double's shortest round-trip decimal text read as a decimal; zero for
// NaN, infinities and magnitudes beyond 2^96.
Decimal decimal_from_f64(double value);

Decimal decimal_from_int(std::int64_t value);
Decimal operator+(Decimal a, Decimal b);
Decimal operator-(Decimal a, Decimal b);
Decimal operator*(Decimal a, Decimal b);

// a / divisor rounded to four decimals, halves away from zero, then the
// nearest double. Exact: no digit of the quotient is lost before rounding.
// Requires: divisor >= 1.
double round4_div(Decimal a, std::int64_t divisor);

// The value of decimal_from_f64(value) in units of 1e-4 when it has four
// decimals or fewer (every table weight); none otherwise.
std::optional<std::int64_t> ten_thousandths(double value);

// round4_div(decimal_from_f64(value), 1), without building the decimal when
// `value` has four decimals or fewer (every table weight): such a value is
// its own rounding.
double round4(double value);

}  // namespace kavrin::grouper
