// Baht amounts as the Thai finding texts show them. The device findings of
// the equipment library need the same form earlier in the build order, so
// there is one implementation, there; the local checks use it under their
// own name.
#pragma once

#include "equipment/money.h"

namespace kavrin::checks {

// The amount rounded to 0.01 (halves away from zero), with comma thousands
// separators and two decimals only when they are not both zero: 1,000 and
// 12.30. NaN gives "0"; amounts beyond the signed 64-bit range of satang are
// clamped to it (in floating point, before any integer conversion). Pure.
using equipment::format_baht;

}  // namespace kavrin::checks
