// The exact conversion of the common number literal to a double, shared by
// the text reader and the value tree's fast path for plain decimals.
#pragma once

#include <cstdint>

namespace kavrin::json::detail {

// significand × 10^scale as the nearest double, when the significand is at
// most 2^53 and the power at most 22 either way: both are then exact
// doubles, so one multiplication or division rounds once, to the nearest
// double, as a full decimal conversion does. Returns false otherwise.
inline bool exact_decimal(std::uint64_t significand, std::int64_t scale, double& out) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (significand > (std::uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
  const double v = static_cast<double>(significand);
  out = scale < 0 ? v / kPowers[-scale] : v * kPowers[scale];
  return true;
}

}  // namespace kavrin::json::detail
