#include <gtest/gtest.h>

#include <limits>

#include "grouper/group_input.h"

namespace kavrin::grouper {
namespace {

TEST(StripCode, DropsSpacesAndDotsUpperCasesAndTrims) {
  EXPECT_EQ(strip_code(" a01.9 "), "A019");
  EXPECT_EQ(strip_code("e11\t9"), "E11\t9");  // an interior tab stays
  EXPECT_EQ(strip_code("\xC2\xA0j18.9\t"), "J189");  // no-break space and tab at the ends
  EXPECT_EQ(strip_code("stra\xC3\x9F" "e"), "STRASSE");  // full upper-casing: sharp s -> SS
  EXPECT_EQ(strip_code(""), "");
}

TEST(ProcedureCodes, RemoveSpacesAndDotsButKeepCase) {
  EXPECT_EQ(procedure_codes({"99.04", "ab.1", " 38 93 ", "\t8622\t"}),
            (std::vector<std::string>{"9904", "ab1", "3893", "8622"}));
}

TEST(SecondaryCodes, StripsEveryNonPrincipalCodeInOrder) {
  std::vector<GroupDiagnosis> d{{"i10", 2}, {"j18.9", 1}, {"e11.9", 3}, {"i10", 2}};
  EXPECT_EQ(secondary_codes(d), (std::vector<std::string>{"I10", "E119", "I10"}));
}

struct YmdCase {
  const char* text;
  std::optional<CalendarDate> expected;
};

class ReadYmd : public ::testing::TestWithParam<YmdCase> {};

TEST_P(ReadYmd, ReadsTheYmdPattern) { EXPECT_EQ(read_ymd(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadYmd,
    ::testing::Values(YmdCase{"20260701", CalendarDate{2026, 7, 1}},
                      YmdCase{"2026071", CalendarDate{2026, 7, 1}},   // one-digit day
                      YmdCase{" 2026 7 1", CalendarDate{2026, 7, 1}},  // space before each number
                      YmdCase{"20240229", CalendarDate{2024, 2, 29}},
                      YmdCase{"19000229", std::nullopt},
                      YmdCase{"2026-07-01", std::nullopt},
                      YmdCase{"260701", std::nullopt},  // year 2607, month 01, no day
                      YmdCase{"20261301", std::nullopt},
                      YmdCase{"20260701 ", std::nullopt},  // nothing may follow the day
                      YmdCase{"", std::nullopt},
                      // A signed year takes every digit: the month must be set apart.
                      YmdCase{"+2026 07 01", CalendarDate{2026, 7, 1}},
                      YmdCase{"-44 3 15", CalendarDate{-44, 3, 15}},
                      YmdCase{"+20260701", std::nullopt},
                      // The representable years end at -9999 and 9999.
                      YmdCase{"99991231", CalendarDate{9999, 12, 31}},
                      YmdCase{"+10000 1 1", std::nullopt},
                      YmdCase{"-9999 1 1", CalendarDate{-9999, 1, 1}},
                      YmdCase{"-10000 1 1", std::nullopt},
                      YmdCase{"+99999999999999999999999 1 1", std::nullopt}));

TEST(ParseDate, TrimsAndDropsDashes) {
  EXPECT_EQ(parse_date("2026-07-01"), (CalendarDate{2026, 7, 1}));
  EXPECT_EQ(parse_date("  20260701 "), (CalendarDate{2026, 7, 1}));
  EXPECT_EQ(parse_date("2026/07/01"), std::nullopt);
}

// Each date text is read once for both readings: as it is (the warnings)
// and through parse_date (the age and the stay). The two differ for texts
// with white space at an end or a "-".
TEST(ReadCaseDates, GivesBothReadingsOfEachText) {
  const std::optional<std::string> texts[] = {std::nullopt, "",         "20250105",  " 20250105",
                                              "2025-01-05", "20250105 ", "+2025 1 5", "2025 1 5",
                                              "-2025 1 5",  "20250230",  "2025010",   "abc"};
  for (const auto& admit : texts) {
    for (const auto& discharge : {std::optional<std::string>("2025-01-07"), admit}) {
      GroupCase c;
      c.admit = admit;
      c.discharge = discharge;
      const CaseDates d = read_case_dates(c);
      auto as_is = [](const std::optional<std::string>& t) { return read_ymd(t ? *t : ""); };
      auto parsed = [](const std::optional<std::string>& t) {
        return t && !t->empty() ? parse_date(*t) : std::nullopt;
      };
      SCOPED_TRACE(admit.value_or("(none)"));
      EXPECT_EQ(d.admit_ymd, as_is(admit));
      EXPECT_EQ(d.admit, parsed(admit));
      EXPECT_EQ(d.discharge_ymd, as_is(discharge));
      EXPECT_EQ(d.discharge, parsed(discharge));
    }
  }
  // The readings that differ: a "-" only parse_date drops, end white space
  // only parse_date trims.
  GroupCase c;
  c.admit = "2025-01-05";
  c.discharge = "20250107 ";
  const CaseDates d = read_case_dates(c);
  EXPECT_EQ(d.admit_ymd, std::nullopt);
  EXPECT_EQ(d.admit, (CalendarDate{2025, 1, 5}));
  EXPECT_EQ(d.discharge_ymd, std::nullopt);
  EXPECT_EQ(d.discharge, (CalendarDate{2025, 1, 7}));
}

TEST(ParseDatetime, PadsAndChecksTheTime) {
  auto at = [](std::optional<std::string> time) { return parse_datetime("20260701", time); };
  EXPECT_EQ(at("930"), (DateTime{{2026, 7, 1}, 9, 30}));
  EXPECT_EQ(at("8"), (DateTime{{2026, 7, 1}, 0, 8}));
  EXPECT_EQ(at(""), (DateTime{{2026, 7, 1}, 0, 0}));
  EXPECT_EQ(at(std::nullopt), (DateTime{{2026, 7, 1}, 0, 0}));
  EXPECT_EQ(at("2359"), (DateTime{{2026, 7, 1}, 23, 59}));
  EXPECT_EQ(at("9:30"), std::nullopt);
  EXPECT_EQ(at("09300"), std::nullopt);
  EXPECT_EQ(at("2400"), std::nullopt);
  EXPECT_EQ(at("1260"), std::nullopt);
  EXPECT_EQ(at(" 930"), std::nullopt);  // the time is not trimmed
  EXPECT_EQ(parse_datetime("2026-13-01", "0800"), std::nullopt);
}

struct AgeCase {
  std::optional<std::int64_t> age, age_days;
  std::optional<std::string> admit;
  std::optional<std::int64_t> expected;
};

class AgeInYears : public ::testing::TestWithParam<AgeCase> {};

TEST_P(AgeInYears, CountsFromTheDaysWhenTheyGiveABirthDate) {
  GroupCase c;
  c.age = GetParam().age;
  c.age_days = GetParam().age_days;
  c.admit = GetParam().admit;
  EXPECT_EQ(age_in_years(c), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgeInYears,
    ::testing::Values(
        AgeCase{45, std::nullopt, "20260701", 45},
        AgeCase{12, 3650, "20260701", 9},  // born 2016-07-03; age ignored
        AgeCase{std::nullopt, 400, std::nullopt, 1},      // counted back from 2026-07-01
        AgeCase{std::nullopt, 400, "", 1},                // empty admit: the fixed date
        AgeCase{std::nullopt, 400, "not a date", 1},      // 400 / 365
        AgeCase{std::nullopt, -1, "not a date", -1},      // rounded toward minus infinity
        AgeCase{7, -1, "not a date", 7},
        AgeCase{std::nullopt, std::nullopt, "20260701", std::nullopt},
        AgeCase{std::nullopt, 0, "20260701", 0},
        AgeCase{std::nullopt, 364, "20260701", 0},   // born 2025-07-02
        AgeCase{std::nullopt, 365, "20260701", 1},   // born 2025-07-01
        // The birth date must stay a representable date (years -9999..9999).
        // From 2026-07-01, 4,392,222 days back is -9999-01-01; one more day
        // leaves the range and the age falls back to `age`, then to the days.
        AgeCase{std::nullopt, 4392222, "20260701", 12025},
        AgeCase{33, 4392223, "20260701", 33},
        AgeCase{std::nullopt, 4392223, "20260701", 12033},
        // Outside the 32-bit range the days are not counted back at all.
        AgeCase{std::nullopt, -2147483648LL, "20260701", -5883517},
        AgeCase{5, 2147483648LL, "20260701", 5}));

struct StayCase {
  std::int64_t los;
  std::optional<std::int64_t> leave;
  std::optional<std::string> admit, discharge, time_adm, time_dsc;
  std::int64_t expected;
};

class LengthOfStay : public ::testing::TestWithParam<StayCase> {};

TEST_P(LengthOfStay, CountsHoursOrFallsBackToLos) {
  const StayCase& p = GetParam();
  GroupCase c;
  c.los = p.los;
  c.leaveday = p.leave;
  c.admit = p.admit;
  c.discharge = p.discharge;
  c.time_adm = p.time_adm;
  c.time_dsc = p.time_dsc;
  EXPECT_EQ(length_of_stay(c), p.expected);
}

constexpr auto kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Cases, LengthOfStay,
    ::testing::Values(
        StayCase{3, kNone, "20260701", "20260703", "0800", "1000", 3},  // 50 hours
        StayCase{2, kNone, "20260701", "20260702", "1000", "0800", 1},  // 22 hours
        StayCase{2, kNone, "20260701", "20260702", "0800", "1400", 2},  // 30 hours
        StayCase{2, kNone, "20260701", "20260702", "0800", "1500", 3},  // 31 hours
        StayCase{1, kNone, "20260701", "20260701", "0000", "2359", 1},
        StayCase{4, 1, "20260701", "20260704", "0800", "0800", 3},      // 72 h = 4 days, less 1
        StayCase{3, kNone, "20260701", kNone, "0800", "1000", 3},       // the discharge date defaults to admit
        StayCase{0, kNone, kNone, kNone, kNone, kNone, 1},
        StayCase{-5, kNone, kNone, kNone, kNone, kNone, 1},
        StayCase{10, 4, kNone, kNone, kNone, kNone, 6},
        StayCase{10, 40, kNone, kNone, kNone, kNone, 1},
        StayCase{5, kNone, "20260701", "garbage", "0800", "1000", 5},   // unreadable discharge: default
        StayCase{5, kNone, "20260701", "20260705", "8:00", "1000", 5},  // unreadable time: default
        // Leave days come from the claim as any 64-bit number.
        StayCase{5, std::numeric_limits<std::int64_t>::min(), kNone, kNone, kNone, kNone,
                 std::numeric_limits<std::int64_t>::max()},
        StayCase{5, std::numeric_limits<std::int64_t>::max(), kNone, kNone, kNone, kNone, 1},
        // los above 2^31: the default.
        StayCase{2147483649LL, kNone, "20260701", "20260701", kNone, kNone, 2147483649LL},
        // The end date must be representable: 9999-12-31 is, the day after
        // it is not (31 hours would give 3 days; the default gives 2).
        StayCase{2, kNone, "99991230", "99991231", "0800", "1500", 3},
        StayCase{2, kNone, "99991231", "99991231", "0800", "1500", 2}));

}  // namespace
}  // namespace kavrin::grouper
