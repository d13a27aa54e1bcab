// Baht amounts as the Thai finding texts show them.
#pragma once

#include <string>

namespace kavrin::checks {

// The amount rounded to 0.01 (halves away from zero), with comma thousands
// separators and two decimals only when they are not both zero: 1,000 and
// 12.30. NaN gives "0"; amounts beyond the signed 64-bit range of satang are
// clamped to it. Never fails.
std::string format_baht(double amount);

}  // namespace kavrin::checks
