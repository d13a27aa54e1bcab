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

namespace {

// Writes `n` shortest digits whose first digit stands at the power of ten
// `exp` in the system's layout (see number_format.h).
char* lay_out(char* p, const char* digits, int n, int exp) {
  while (n > 1 && digits[n - 1] == '0') --n;  // neither source gives any, but be safe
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

// The bounds of the short-decimal search below: the magnitudes it takes,
// the largest digit string it tries and the most digits after the point.
constexpr double kShortMin = 1e-5;
constexpr double kShortMax = 1125899906842624.0;  // 2^50
constexpr int kShortMaxPlaces = 19;
constexpr double kPowersOfTen[kShortMaxPlaces + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,
                                                      1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13,
                                                      1e14, 1e15, 1e16, 1e17, 1e18, 1e19};

// Where the integer m stands against the interval of decimals that read
// back as v = mantissa x 2^-shift, scaled by 10^k: strictly inside, exactly
// on its edge (where reading rounds to even), or outside. Exact integer
// arithmetic; requires m < 2^50, 10^k < 2^64 and 3 <= shift <= 69.
enum class Place { kInside, kEdge, kOutside };
Place place_of(std::uint64_t m, int k, std::uint64_t mantissa, int shift) {
  using u128 = unsigned __int128;
  const auto power = static_cast<std::uint64_t>(kPowersOfTen[k]);
  const u128 scaled = static_cast<u128>(mantissa) * power;  // v x 10^k x 2^shift
  const u128 back = static_cast<u128>(m) << shift;
  const bool below = back <= scaled;
  const u128 off = below ? scaled - back : back - scaled;  // |v x 10^k - m| x 2^shift
  // The interval reaches half a unit in the last place on either side,
  // except below a power of two, where the next double down is half as far:
  // inside when 2 off < 10^k, or 4 off < 10^k on that narrow side.
  const bool narrow_below = mantissa == (std::uint64_t{1} << 52);
  const u128 edge = (below && narrow_below) ? 4 * off : 2 * off;
  if (edge < power) return Place::kInside;
  return edge == power ? Place::kEdge : Place::kOutside;
}

// The shortest digits of the positive, non-whole `v` in [kShortMin,
// kShortMax) when they are found cheaply: most amounts a document holds
// (prices, weights, 1.2345) have a few digits after the point, and the
// first count of places k for which an integer m lies strictly inside the
// interval of decimals that read back as `v`, scaled by 10^k, gives them as
// m. With m below 2^50 that scaled interval is narrower than a quarter, so
// it holds at most one integer, the nearest one to v x 10^k, and no decimal
// with fewer significant digits reads back as `v`. Each k is first screened
// in floating point with a margin several times the possible rounding, and
// only a candidate is placed exactly. A decimal on the interval's edge and
// every case outside the bounds are left to the full search: false, and
// nothing is written.
bool short_decimal(double v, char* digits, int& n, int& exp) {
  if (!(v >= kShortMin && v < kShortMax)) return false;
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  // v = mantissa x 2^-shift (the sign bit is clear); the bounds give
  // 3 <= shift <= 69.
  const int shift = 1075 - static_cast<int>(bits >> 52);
  for (int k = 1; k <= kShortMaxPlaces; ++k) {
    const double scaled = v * kPowersOfTen[k];
    if (scaled >= kShortMax) return false;
    // The nearest integer: below 2^51, adding and taking away 2^52 rounds
    // to it in the default rounding mode.
    const double nearest = (scaled + 0x1p52) - 0x1p52;
    // |scaled - m| is below 2^-52 x scaled for an m inside the interval.
    if (std::fabs(scaled - nearest) > scaled * 0x1p-50) continue;
    const auto m = static_cast<std::uint64_t>(nearest);
    const Place place = place_of(m, k, mantissa, shift);
    if (place == Place::kOutside) continue;
    if (place == Place::kEdge) return false;
    char* end = std::to_chars(digits, digits + 24, m).ptr;
    n = static_cast<int>(end - digits);
    exp = n - 1 - k;
    return true;
  }
  return false;
}

}  // namespace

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
  if (v < 0) *p++ = '-';
  char digits[24];
  int n = 0;
  int exp = 0;
  if (short_decimal(magnitude, digits, n, exp)) return lay_out(p, digits, n, exp);

  // Shortest round-trip digits in scientific form: d[.ddd]e[+-]XX.
  char sci[kMaxNumberText];
  const char* end = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific).ptr;
  const char* s = sci;
  digits[n++] = *s++;
  if (*s == '.') {
    ++s;
    while (*s != 'e') digits[n++] = *s++;
  }
  ++s;  // 'e'
  const bool negative_exp = *s++ == '-';
  while (s < end) exp = exp * 10 + (*s++ - '0');
  if (negative_exp) exp = -exp;
  return lay_out(p, digits, n, exp);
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
