/*
 * Writes the magnitude as fixed text with two decimals, then copies it with commas and puts the
 * sign in front separately.
 */
#include "exports/number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace kavrin::exports {

std::string format_thousands(double value) {
  if (!std::isfinite(value)) return "-";
  // The largest double has 309 integer digits.
  std::array<char, 400> buffer;
  // The sign is dropped here so that it is not counted as a digit when the commas are placed.
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                       std::chars_format::fixed, 2);
  if (ec != std::errc()) return "-";
  const std::string_view digits(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  const std::size_t point = digits.find('.');
  const std::string_view whole = digits.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? "00" : digits.substr(point + 1);

  std::string out;
  out.reserve(whole.size() + whole.size() / 3 + fraction.size() + 2);
  if (value < 0) out += '-';
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // For 1234567 a comma goes in at i = 1 and i = 4, where six and three digits are left.
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  out += '.';
  out += fraction;
  return out;
}

}  // namespace kavrin::exports
