#include "checks/money.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace kavrin::checks {
namespace {

// Rounded satang, clamped while still a double: converting a double outside
// the int64 range (or NaN) to an integer is undefined behaviour.
std::int64_t satang_of(double amount) {
  double rounded = std::round(amount * 100.0);
  if (std::isnan(rounded)) return 0;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (rounded >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (rounded < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

std::string format_baht(double amount) {
  const std::int64_t satang = satang_of(amount);
  // The magnitude in unsigned arithmetic, so the most negative value has one.
  const std::uint64_t magnitude = satang < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(satang)
                                             : static_cast<std::uint64_t>(satang);
  const std::string digits = fmt::format("{}", magnitude / 100);
  std::string out;
  if (satang < 0) out += '-';
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  if (const std::uint64_t rest = magnitude % 100; rest != 0) out += fmt::format(".{:02}", rest);
  return out;
}

}  // namespace kavrin::checks
