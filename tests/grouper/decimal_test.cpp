// The fixed-point decimal of the weight arithmetic: reading doubles, exact
// products and sums, rounding to four decimals, and the range it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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

// The decimal a double reads as, by its definition: the shortest text that
// reads back as the double, read as a decimal. Kept here as the plain path
// that the arithmetic path of decimal_from_f64 must agree with.
Decimal decimal_by_text(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  __int128 m = 0;
  int scale = 0;
  bool fraction = false;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] == '.') {
      fraction = true;
      continue;
    }
    m = m * 10 + (text[i] - '0');
    if (fraction) ++scale;
  }
  if (i < text.size()) scale -= std::stoi(std::string(text.substr(i + 1)));
  for (; scale < 0; ++scale) m *= 10;
  return Decimal{negative ? -m : m, scale};
}

TEST(Decimal, ShortPathReadsTheDigitsOfTheShortestText) {
  std::mt19937_64 random(20260701);
  std::vector<double> values = {0.1, 0.2, 0.3, 0.7, 1.0, 2.0, 0.0001, 0.00015, 0.077, 0.1212, 0.0743,
                                0.048, 0.0904, 0.0584, 0.158, 0.1268, 123456789.1234, 999999999.9999,
                                1e-4, 9.99999e-5, 1e9, 0.30000000000000004, 5e-324, 1e-7,
                                0.1 + 0.2, 2.675, 1.0000000000000002};
  // Weights as tables write them (up to four decimals), and doubles with up
  // to twelve decimals or with any bits at all.
  for (int i = 0; i < 50000; ++i) values.push_back(static_cast<double>(random() % 100000000) / 1e4);
  for (int i = 0; i < 30000; ++i) {
    const int s = static_cast<int>(random() % 13);
    values.push_back(static_cast<double>(random() % 10000000000ull) / std::pow(10.0, s));
  }
  for (int i = 0; i < 30000; ++i) {
    double v;
    std::uint64_t bits = random();
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v) && std::fabs(v) < 1e20) values.push_back(v);
    values.push_back(std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 60)));
  }
  for (double v : values) {
    for (double x : {v, -v}) {
      const Decimal got = decimal_from_f64(x), want = decimal_by_text(x);
      // Where the text has more than 28 decimals or too many digits the
      // decimal keeps fewer (tested above); elsewhere the digits are the
      // text's.
      const __int128 limit = static_cast<__int128>(1) << 96;
      if (want.scale <= kMaxScale && want.mantissa < limit && want.mantissa > -limit) {
        ASSERT_TRUE(got.mantissa == want.mantissa && got.scale == want.scale)
            << x << ": " << static_cast<long long>(got.mantissa) << "e-" << got.scale << " against "
            << static_cast<long long>(want.mantissa) << "e-" << want.scale;
      }
    }
  }
}

TEST(Decimal, RoundingEndsInTheNearestDoubleOfTheDecimal) {
  // The quotient in units of 1e-4 read back as a double, as strtod reads
  // "<q>e-4": from the smallest to the largest quotients a division keeps.
  std::mt19937_64 random(7);
  for (int i = 0; i < 50000; ++i) {
    const auto q = static_cast<std::int64_t>(random() % (std::uint64_t{1} << 53)) *
                   (i % 2 ? 1 : -1) / static_cast<std::int64_t>(1 + random() % 1000000);
    const double want = std::strtod((std::to_string(q) + "e-4").c_str(), nullptr);
    ASSERT_EQ(round4_div(Decimal{q, 4}, 1), want) << q;
  }
}

TEST(Decimal, RoundingADoubleMatchesRoundingItsDecimal) {
  // Weights with up to four decimals take the short path, everything else
  // (more digits, zero of either sign, tiny, huge, not finite) the general
  // one: the result is the same double, sign of zero included.
  std::mt19937_64 random(44);
  std::vector<double> values = {0.0, 1e-4, 9.99999e-5, 0.00015, 0.1 + 0.2, 2.675, 1e9, 999999999.9999,
                                123456789.1234, 5e-324, 1e300, std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 50000; ++i) values.push_back(static_cast<double>(random() % 100000000) / 1e4);
  for (int i = 0; i < 50000; ++i) {
    const int s = static_cast<int>(random() % 9);
    values.push_back(static_cast<double>(random() % 10000000000ull) / std::pow(10.0, s));
  }
  for (double v : values) {
    for (double x : {v, -v}) {
      const double got = round4(x), want = round4_div(decimal_from_f64(x), 1);
      ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << x << ": " << got << " against " << want;
    }
  }
}

TEST(AdjustedRw, EqualsTheFormulaWrittenInDecimals) {
  // The weight of every stay band written out plainly in the decimal type,
  // for weights of up to four decimals (the whole units paths) and of more
  // digits, none or sizes beyond them (the decimal path). "04520" is a
  // medical DRG: its outlier coefficients depend on rw alone.
  auto reference = [](const DrgRow& row, std::int64_t los) {
    const std::int64_t lt = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(row.wtlos / 3.0)));
    const Decimal rw = decimal_from_f64(row.rw), rw0d = decimal_from_f64(row.rw0d);
    if (los < 2) return round4_div(rw0d, 1);
    if (los <= lt + 1)
      return round4_div(rw0d * decimal_from_int(lt) + (rw - rw0d) * decimal_from_int(los - 1), lt);
    if (los <= row.ot + 1) return round4_div(rw, 1);
    const double c1 = row.rw >= 0.7 ? 0.1212 : 0.077, c2 = row.rw >= 0.7 ? 0.0743 : 0.048;
    const std::int64_t t1 = std::min(row.ot, los - row.ot - 1);
    const std::int64_t t2 = std::min(row.ot, std::max<std::int64_t>(los - 2 * row.ot - 1, 0));
    const Decimal mdf = decimal_from_f64(row.mdf);
    return round4_div(rw + decimal_from_f64(c1) * mdf * decimal_from_int(t1) +
                          decimal_from_f64(c2) * mdf * decimal_from_int(t2),
                      1);
  };
  std::mt19937_64 random(4401);
  auto weight = [&]() -> double {
    switch (random() % 4) {
      case 0: return static_cast<double>(random() % 200000) / 1e4;
      case 1: return static_cast<double>(random() % 2000000000) / 1e7;
      case 2: return 0.0;
      default: return static_cast<double>(random() % 20000000000000ull) / 1e4;
    }
  };
  for (int i = 0; i < 200000; ++i) {
    const auto ot = static_cast<std::int64_t>(random() % 40);
    DrgRow row{"04520", "04", "0452", "x", weight(), weight(), static_cast<double>(random() % 90), ot, weight()};
    const std::int64_t los = i % 1000 == 0 ? 1 + static_cast<std::int64_t>(random() % 3000000)
                                           : 1 + static_cast<std::int64_t>(random() % 150);
    const double want = reference(row, los), got = adjusted_rw(row, "04520", los);
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
        << row.rw0d << " " << row.rw << " " << row.mdf << " wtlos " << row.wtlos << " ot " << ot << " los "
        << los << ": " << got << " against " << want;
  }
}

TEST(Decimal, TenThousandthsAreTheDecimalInUnits) {
  std::mt19937_64 random(4402);
  std::vector<double> values = {0.0, -0.0, 1e-4, 9.99999e-5, 0.00015, 1e9, 999999999.9999, 0.1 + 0.2};
  for (int i = 0; i < 50000; ++i) {
    const int s = static_cast<int>(random() % 7);
    values.push_back(static_cast<double>(random() % 10000000000ull) / std::pow(10.0, s));
  }
  for (double v : values) {
    for (double x : {v, -v}) {
      const std::optional<std::int64_t> units = ten_thousandths(x);
      const Decimal d = decimal_from_f64(x);
      if (!units) {
        // More than four decimals, or too large for whole units.
        ASSERT_TRUE(d.scale > 4 || std::fabs(x) >= 1e9) << x;
        continue;
      }
      __int128 m = d.mantissa;
      for (int k = d.scale; k < 4; ++k) m *= 10;
      ASSERT_TRUE(d.scale <= 4 && m == *units) << x;
    }
  }
}

}  // namespace
}  // namespace kavrin::grouper
