/*
 * Checks how format_baht turns an amount into text: grouped thousands, two decimals or none for a
 * whole amount, and fixed limits at both ends of the range.
 */
#include "checks/money.h"

#include <limits>

#include <gtest/gtest.h>

namespace kavrin::checks {
namespace {

// The expected texts fit scaling by 100 and then rounding halves away from zero: 2.675 scales to
// 267.5 and gives 2.68, while 1.005 scales to just under 100.5 and gives 1. Infinite and huge
// amounts stop at the 64-bit signed limits counted in hundredths.
TEST(FormatBaht, Table) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double amount;
    const char* text;
  } cases[] = {
      {1234567.891, "1,234,567.89"},
      {1234, "1,234"},
      {1000000, "1,000,000"},
      {12.3, "12.30"},
      {0.5, "0.50"},
      {0.05, "0.05"},
      {0.004, "0"},
      {-0.004, "0"},
      {-0.0, "0"},
      {-0.3, "-0.30"},
      {-1500, "-1,500"},
      {2.675, "2.68"},
      {1.005, "1"},
      {999.995, "1,000"},
      {0.005, "0.01"},
      {-0.005, "-0.01"},
      {100, "100"},
      {123456, "123,456"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
      {kInf, "92,233,720,368,547,758.07"},
      {1e300, "92,233,720,368,547,758.07"},
      {92233720368547758.07, "92,233,720,368,547,758.07"},
      {-kInf, "-92,233,720,368,547,758.08"},
      {-1e300, "-92,233,720,368,547,758.08"},
      {-92233720368547758.08, "-92,233,720,368,547,758.08"},
      {9e16, "90,000,000,000,000,000"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_baht(c.amount), c.text) << c.amount;
}

}  // namespace
}  // namespace kavrin::checks
