/*
 * Formats an amount by rounding it to whole hundredths and building the text from integers, so the
 * digits shown carry no further floating-point error.
 */
#include "equipment/money.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace kavrin::equipment {

std::string format_baht(double amount) {
  double product = std::round(amount * 100.0);
  std::int64_t cents;
  // NaN fails both range comparisons below, so it needs its own branch before the cast, which is
  // undefined for it.
  if (std::isnan(product)) {
    cents = 0;
  } else if (product >= 9223372036854775808.0) {
    cents = std::numeric_limits<std::int64_t>::max();
  } else if (product < -9223372036854775808.0) {
    cents = std::numeric_limits<std::int64_t>::min();
  } else {
    cents = static_cast<std::int64_t>(product);
  }
  bool negative = cents < 0;
  // The magnitude as unsigned, so that the most negative value has one too.
  std::uint64_t abs = negative ? ~static_cast<std::uint64_t>(cents) + 1 : static_cast<std::uint64_t>(cents);
  std::uint64_t baht = abs / 100, satang = abs % 100;
  std::string digits = std::to_string(baht);
  std::string out = negative ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // For 1234567, commas go before indexes 1 and 4, where 6 and 3 digits remain.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  if (satang != 0) {
    out += '.';
    out += static_cast<char>('0' + satang / 10);
    out += static_cast<char>('0' + satang % 10);
  }
  return out;
}

}  // namespace kavrin::equipment
