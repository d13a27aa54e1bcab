// Amounts as people read them in the reports and on screen: two decimals and
// comma thousands separators.
#pragma once

#include <string>

namespace kavrin::exports {

// The magnitude of `value` with exactly two decimals (nearest, an exact half
// to even), commas between groups of three integer digits, and "-" in front
// when `value` is below zero: 1234567.891 gives "1,234,567.89", -1500 gives
// "-1,500.00", -0.004 gives "-0.00" and -0.0 gives "0.00". A value that is
// not a number or infinite gives "-". Never fails.
std::string format_thousands(double value);

}  // namespace kavrin::exports
