// The fixed-point decimal of the weight arithmetic: reading doubles, exact
// products and sums, rounding to four decimals, and the range it holds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "grouper/complication_level.h"
#include "grouper/internal/decimal.h"

namespace kavrin::grouper {
namespace {

double value(Decimal d) { return round4_div(d, 1); }

TEST(Decimal, ReadsTheShortestTextOfADouble) {
  Decimal d = decimal_from_f64(0.1212);
  EXPECT_EQ(static_cast<long long>(d.mantissa), 1212);
  EXPECT_EQ(d.scale, 4);
  d = decimal_from_f64(1e-5);  // "1e-05"
  EXPECT_EQ(static_cast<long long>(d.mantissa), 1);
  EXPECT_EQ(d.scale, 5);
  d = decimal_from_f64(2.5e10);  // "25000000000"
  EXPECT_EQ(static_cast<long long>(d.mantissa), 25000000000LL);
  EXPECT_EQ(d.scale, 0);
}

TEST(Decimal, NonFiniteAndOutOfRangeReadAsZero) {
  for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), 1e29, -1e29, 1e300}) {
    Decimal d = decimal_from_f64(v);
    EXPECT_EQ(static_cast<long long>(d.mantissa), 0) << v;
  }
  // The range ends at 2^96 (about 7.9e28): 1e28 still reads.
  EXPECT_EQ(decimal_from_f64(1e28).mantissa, static_cast<__int128>(10000000000000LL) * 1000000000000000LL);
}

TEST(Decimal, KeepsTwentyEightFractionalDigits) {
  // 1e-28 is the smallest step; 4e-29 rounds to 0, 5e-29 away from zero.
  Decimal d = decimal_from_f64(1e-28);
  EXPECT_EQ(static_cast<long long>(d.mantissa), 1);
  EXPECT_EQ(d.scale, 28);
  EXPECT_EQ(static_cast<long long>(decimal_from_f64(4e-29).mantissa), 0);
  EXPECT_EQ(static_cast<long long>(decimal_from_f64(5e-29).mantissa), 1);
}

TEST(Decimal, ArithmeticIsExactWhereDoublesAreNot) {
  // 0.1 + 0.2 is 0.30000000000000004 in doubles.
  Decimal sum = decimal_from_f64(0.1) + decimal_from_f64(0.2);
  EXPECT_EQ(static_cast<long long>(sum.mantissa), 3);
  EXPECT_EQ(sum.scale, 1);
  // Halves at the fifth decimal round away from zero.
  EXPECT_EQ(value(decimal_from_f64(0.00005)), 0.0001);
  EXPECT_EQ(value(decimal_from_f64(-0.00005)), -0.0001);
  EXPECT_EQ(value(decimal_from_f64(0.00004999)), 0);
  // Division happens last and exactly: 1 / 3 = 0.3333, 2 / 3 = 0.6667.
  EXPECT_EQ(round4_div(decimal_from_int(1), 3), 0.3333);
  EXPECT_EQ(round4_div(decimal_from_int(2), 3), 0.6667);
  EXPECT_EQ(round4_div(decimal_from_f64(0.00015), 1), 0.0002);
}

TEST(Decimal, OverflowDropsDigitsThenSaturatesInsteadOfWrapping) {
  Decimal big{static_cast<__int128>(1) << 100, 10};
  Decimal product = big * big;  // needs far more than 128 bits
  EXPECT_GT(product.mantissa, 0);
  EXPECT_EQ(product.scale, 0);
  Decimal negative = big * Decimal{-(static_cast<__int128>(1) << 100), 10};
  EXPECT_LT(negative.mantissa, 0);
}

TEST(AdjustedRwRange, HugeStaysAndOutlierDaysStayFinite) {
  // A crafted DRG row with an outlier threshold near the 64-bit limit and
  // a stay of the largest length: the tiers are counted in 128 bits.
  DrgRow row{"04520", "04", "0452", "x", 0.5, 1.5, 3, std::numeric_limits<std::int64_t>::max() / 4, 1.0};
  double a = adjusted_rw(row, "04520", std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(std::isfinite(a));
  EXPECT_GT(a, 1e17);
  row.ot = 5;
  // Days beyond the second tier add nothing: 1.5 + 0.1212 * 5 + 0.0743 * 5.
  EXPECT_EQ(adjusted_rw(row, "04520", std::numeric_limits<std::int64_t>::max()), 2.4775);
}

}  // namespace
}  // namespace kavrin::grouper
