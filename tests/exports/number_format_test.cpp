#include "exports/number_format.h"

#include <limits>

#include <gtest/gtest.h>

namespace kavrin::exports {
namespace {

TEST(FormatThousands, TwoDecimalsCommaGroupsAndTheSignOfNegatives) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1234567.891, "1,234,567.89"},
      {999.999, "1,000.00"},  // rounding carries into a new group
      {-1500, "-1,500.00"},
      {0, "0.00"},
      {-0.0, "0.00"},  // negative zero is not below zero
      {-0.004, "-0.00"},
      {0.125, "0.12"},  // an exact half goes to the even digit
      {0.375, "0.38"},
      {2.675, "2.67"},  // 2.67499999... in binary
      {100, "100.00"},
      {1000, "1,000.00"},
      {123456, "123,456.00"},
      {-1234567, "-1,234,567.00"},
      {1e20, "100,000,000,000,000,000,000.00"},
      {12.5, "12.50"},
      {0.005, "0.01"},          // slightly above a half in binary: up
      {-999.995, "-1,000.00"},  // the sign stays when rounding carries
      {std::numeric_limits<double>::quiet_NaN(), "-"},
      {std::numeric_limits<double>::infinity(), "-"},
      {-std::numeric_limits<double>::infinity(), "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_thousands(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace kavrin::exports
