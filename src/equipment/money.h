// Baht amounts as the Thai finding texts show them.
#pragma once

#include <string>

namespace kavrin::equipment {

// Rounded to the satang (halves away from zero), comma thousands separators,
// and ".dd" only when the satang are not both zero: 1234 -> "1,234",
// 12.3 -> "12.30", -0.004 -> "0". NaN is 0; amounts beyond the signed 64-bit
// satang range are clamped. Pure.
std::string format_baht(double amount);

}  // namespace kavrin::equipment
