// The code and date forms every reader of an admission shares (the record
// builder, the grouper entry, the checks, the exports), so that all of them
// see the same code and the same date. Pure functions; none fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavrin::records {

// A proleptic Gregorian date; no era conversion (2567 stays 2567).
struct CalendarDate {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

// Canonical form of a diagnosis or procedure code: every space and "." is
// removed, the ends are trimmed of white space, then full upper-casing.
std::string normalize_code(std::string_view code);

// A date written as eight digits YYYYMMDD (dashes anywhere are dropped,
// white space around it is trimmed); none unless it is a real date.
std::optional<CalendarDate> parse_yyyymmdd(std::string_view text);

// Whether a date cell (trimmed, dashes dropped as parse_yyyymmdd drops
// them) is eight digits whose year is 2400 or later: a Buddhist-era year
// (2567 is 2024), whether or not its day exists. parse_yyyymmdd keeps such
// a year as it is, so ages and stays come out wrong or not at all.
bool looks_buddhist_era(std::string_view text);

// True for a leap year of the proleptic Gregorian calendar (year 0 is one).
bool is_leap_year(std::int64_t year);

// The number of days of `month` (1 to 12) in `year`.
std::int64_t month_length(std::int64_t year, std::int64_t month);

// Days since 1970-01-01 on the proleptic Gregorian calendar.
// Requires: |year| below 2^40 (no overflow).
std::int64_t days_from_civil(const CalendarDate& date);

// The inverse of days_from_civil. Requires: |days| below 2^40.
CalendarDate civil_from_days(std::int64_t days);

}  // namespace kavrin::records
