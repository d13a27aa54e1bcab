/*
 * Tests with isfinite, so one check catches NaN and both infinities.
 */
#include "records/finite_float.h"

#include <cmath>

namespace kavrin::records {

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace kavrin::records
