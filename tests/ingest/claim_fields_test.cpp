/*
 * Pins down how raw claim text becomes codes, dates, sex, amounts and day counts, and how stays
 * and ages are computed from dates. The cases centre on edges: padding, non-ASCII bytes, leap
 * years, reversed or missing dates and numbers out of range. Bad dates, sexes and day counts yield
 * no value, whereas a bad amount yields zero. One test compares amount parsing with
 * std::from_chars over many generated decimals.
 */
#include "ingest/claim_fields.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace kavrin::ingest {
namespace {

TEST(ClaimFields, NormalizeCode) {
  EXPECT_EQ(normalize_code(" e11.9 "), "E119");
  EXPECT_EQ(normalize_code("E11 .9"), "E119");
  // An inner tab survives although an inner space is dropped.
  EXPECT_EQ(normalize_code("e11\t9"), "E11\t9");
  // The literal is split because a hex escape would otherwise swallow the following "e" as another
  // digit.
  EXPECT_EQ(normalize_code("\xC2\xA0" "e11\xC2\xA0"), "E11");
  EXPECT_EQ(normalize_code("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(normalize_code(""), "");
}

TEST(ClaimFields, ParseYyyymmdd) {
  const CalendarDate jan5{2024, 1, 5};
  for (const char* t : {"20240105", "  20240105 ", "2024-01-05", "--2024010-5"})
    EXPECT_EQ(parse_yyyymmdd(t), jan5) << t;
  // 1900 is not a leap year, and the text ending in a two-byte letter has eight characters but
  // only seven digits.
  for (const char* t : {"2024/01/05", "2024 01 05", "20240230", "20241301", "19000229", "2024010",
                        "202401051", "2024010\xC3\xA9", "", "20240100"})
    EXPECT_FALSE(parse_yyyymmdd(t).has_value()) << t;
  EXPECT_EQ(parse_yyyymmdd("20240229"), (CalendarDate{2024, 2, 29}));
  EXPECT_EQ(parse_yyyymmdd("20000229"), (CalendarDate{2000, 2, 29}));
  // A year such as 2567 is kept as written, with no calendar conversion.
  EXPECT_EQ(parse_yyyymmdd("25670105"), (CalendarDate{2567, 1, 5}));
  EXPECT_EQ(parse_yyyymmdd("00000229"), (CalendarDate{0, 2, 29}));
}

TEST(ClaimFields, NormalizeSex) {
  EXPECT_EQ(normalize_sex(" 1 "), "M");
  EXPECT_EQ(normalize_sex("m"), "M");
  EXPECT_EQ(normalize_sex("f"), "F");
  EXPECT_EQ(normalize_sex("2"), "F");
  for (const char* t : {"0", "9", "MALE", "", "ช"}) EXPECT_FALSE(normalize_sex(t).has_value()) << t;
}

TEST(ClaimFields, StayDaysAndYears) {
  auto d = [](std::int64_t y, std::int64_t m, std::int64_t dd) { return CalendarDate{y, m, dd}; };
  EXPECT_EQ(stay_days(d(2024, 1, 1), d(2024, 1, 1)), 1);
  EXPECT_EQ(stay_days(d(2024, 1, 1), d(2024, 1, 3)), 3);
  // Both end days count: 28 February, 29 February and 1 March make 3.
  EXPECT_EQ(stay_days(d(2024, 2, 28), d(2024, 3, 1)), 3);
  EXPECT_EQ(stay_days(d(2023, 12, 31), d(2024, 1, 1)), 2);
  // A reversed or missing date falls back to one day.
  EXPECT_EQ(stay_days(d(2024, 1, 3), d(2024, 1, 1)), 1);
  EXPECT_EQ(stay_days(std::nullopt, d(2024, 1, 1)), 1);
  EXPECT_EQ(completed_years(d(2000, 2, 29), d(2001, 2, 28)), 0);
  EXPECT_EQ(completed_years(d(2000, 2, 29), d(2001, 3, 1)), 1);
  // 1990 - 2000 is -10, and 1 January falls before 1 May, which takes off one more.
  EXPECT_EQ(completed_years(d(2000, 5, 1), d(1990, 1, 1)), -11);
  EXPECT_EQ(days_from_civil(d(1970, 1, 1)), 0);
  // 124 years of 365 days, 30 leap days and 4 days in January: 45260 + 30 + 4 = 45294.
  EXPECT_EQ(days_from_civil(d(2024, 1, 5)) - days_from_civil(d(1900, 1, 1)), 45294);
}

TEST(ClaimFields, ParseAmountAndDayCount) {
  EXPECT_EQ(parse_amount("1250.5"), 1250.5);
  EXPECT_EQ(parse_amount(" .5 "), 0.5);
  EXPECT_EQ(parse_amount("5."), 5.0);
  EXPECT_EQ(parse_amount("1e3"), 1000.0);
  EXPECT_EQ(parse_amount("+2E-1"), 0.2);
  EXPECT_EQ(parse_amount("-3"), -3.0);
  for (const char* t : {"1,250.00", "abc", "inf", "NaN", "", ".", "+-1", "1e", "1e999", "nan(1)", "0x10"})
    EXPECT_EQ(parse_amount(t), 0.0) << t;
  EXPECT_EQ(parse_day_count(" 3 "), 3);
  EXPECT_EQ(parse_day_count("3"), 3);
  for (const char* t : {"-1", "1.5", "", "+3", "3 days"}) EXPECT_FALSE(parse_day_count(t).has_value()) << t;
  // Too many digits for the integer gives 0, not an empty result as malformed text does.
  EXPECT_EQ(parse_day_count("1234567890123456789012345"), 0);
}

// Plain decimals take a shortcut; it must give the very double a full
// decimal conversion gives, sign of zero included.
TEST(ClaimFields, ParseAmountShortcutMatchesFullConversion) {
  std::mt19937_64 rng(20261216);
  auto digits = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('0' + rng() % 10);
    return out;
  };
  // Sixteen nines exceed 2^53, beyond which a double cannot hold every integer; fifteen nines
  // still fit exactly.
  std::vector<std::string> texts = {"0", "-0", "-0.00", "000123.4500", "999999999999999", "9999999999999999",
                                    "0.000000000000001", "4503599627370497", "0.1", "-2.675", "1.", "-.5"};
  for (int i = 0; i < 200000; ++i) {
    // Up to 12 whole and 7 fraction digits give as many as 19, more than a double can always
    // represent, so rounding is exercised too.
    const std::size_t whole = 1 + rng() % 12, fraction = rng() % 8;
    std::string t = (rng() % 4 == 0 ? "-" : "") + digits(whole);
    if (fraction) t += "." + digits(fraction);
    texts.push_back(t);
  }
  for (const auto& t : texts) {
    double expected = 0;
    const char* begin = t.data();
    auto [end, ec] = std::from_chars(begin, begin + t.size(), expected);
    ASSERT_TRUE(ec == std::errc() && end == begin + t.size()) << t;
    const double got = parse_amount(t);
    // -0.0 == 0.0 is true, so the sign bit needs its own check.
    EXPECT_TRUE(got == expected && std::signbit(got) == std::signbit(expected)) << t;
  }
}

TEST(ClaimFields, JoinWithBarAndRowField) {
  EXPECT_EQ(join_with_bar({"a", "b", "c"}), "a | b | c");
  EXPECT_EQ(join_with_bar({"a"}), "a");
  EXPECT_EQ(join_with_bar({}), "");
  TableRow row{{"AN", " 1 "}};
  EXPECT_EQ(row_field(row, "AN"), " 1 ");
  // Names match by exact case, and an absent column reads as empty text.
  EXPECT_EQ(row_field(row, "an"), "");
}

}  // namespace
}  // namespace kavrin::ingest
