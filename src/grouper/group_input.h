// The grouper's input (GroupCase) and the pure operations that read it:
// code cleaning, date and time reading, age in years and length of stay.
// None of them fails: a value that cannot be read gives a stated default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/claim_codes.h"

namespace kavrin::grouper {

struct GrouperTables;

struct GroupDiagnosis {
  std::string code;        // as stored in the record (not normalised)
  std::int64_t dtype = 0;  // 1 marks the principal diagnosis
};

// One admission as the grouper sees it. Owns copies of everything; building
// it never changes the record it came from.
struct GroupCase {
  std::optional<std::int64_t> age;
  std::optional<std::int64_t> age_days;
  std::optional<double> adm_w;
  std::optional<std::int64_t> leaveday;
  std::string an;
  std::vector<GroupDiagnosis> diagnoses;  // record order
  std::vector<std::string> procedures;    // record order, through normalize_code
  std::optional<std::string> sex;
  std::optional<std::string> admit;
  std::optional<std::string> discharge;
  std::optional<std::string> time_adm;
  std::optional<std::string> time_dsc;
  std::optional<std::string> disch_type;
  std::int64_t los = 0;
};

using records::CalendarDate;

// A date at a time of day, in whole minutes.
struct DateTime {
  CalendarDate date;
  std::int64_t hour = 0;
  std::int64_t minute = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// The years a date may have: -9999 to 9999, every year that "%Y%m%d" can
// write with four digits and an optional sign. No claim date lies outside
// it, and day counts stay far inside 64 bits for any stay or age added to a
// date in this range. A date computed outside it is "not representable".
inline constexpr std::int64_t kMinYear = -9999;
inline constexpr std::int64_t kMaxYear = 9999;

// Every space and "." removed, each other character upper-cased under the
// full Unicode rules, then Unicode white space trimmed from both ends.
std::string strip_code(std::string_view code);

// strip_code of every diagnosis whose dtype is not 1, in order.
std::vector<std::string> secondary_codes(const std::vector<GroupDiagnosis>& diagnoses);

// The procedure with spaces and "." removed and white space trimmed from
// both ends; letters keep their case.
std::string procedure_code(std::string_view procedure);

// procedure_code of every procedure, in order.
std::vector<std::string> procedure_codes(const std::vector<std::string>& procedures);

// The texts of `procedures` that are keys of proc_rows, in order.
std::vector<std::string> known_procedures(const std::vector<std::string>& procedures,
                                          const GrouperTables& tables);

// The "%Y%m%d" reading: year, month and day written one after the other,
// leading white space skipped before each; the year is 1-4 digits or a sign
// followed by any number of digits; month and day 1-2 digits each; every
// number greedy; nothing may follow. None unless a real date with a year in
// kMinYear..kMaxYear.
std::optional<CalendarDate> read_ymd(std::string_view text);

// Trimmed, every "-" removed, then read_ymd.
std::optional<CalendarDate> parse_date(std::string_view text);

// The date of `date` at the time `time` (absent: "0000"; zero-padded on the
// left to four bytes; then exactly four ASCII digits HHMM, hours <= 23,
// minutes <= 59). None when either part does not read.
std::optional<DateTime> parse_datetime(std::string_view date,
                                       const std::optional<std::string>& time);

// The admission and discharge dates of a case, each text read once: the
// warnings read the texts as they are, the age and the stay after
// parse_date, and for a plain eight-digit date both readings are one.
struct CaseDates {
  std::optional<CalendarDate> admit_ymd;      // read_ymd of admit (none when absent)
  std::optional<CalendarDate> discharge_ymd;  // read_ymd of discharge (none when absent)
  std::optional<CalendarDate> admit;          // parse_date of admit (none when absent or empty)
  std::optional<CalendarDate> discharge;      // parse_date of discharge (none when absent or empty)
};

CaseDates read_case_dates(const GroupCase& c);

// Whole years of age at the admission (or 1 July 2026 without an admission
// date), counted from age_days when it gives a birth date, else `age`, else
// age_days / 365 rounded down. None when neither is given.
std::optional<std::int64_t> age_in_years(const GroupCase& c);

// The same with the case's dates already read. Requires: `dates` is
// read_case_dates(c).
std::optional<std::int64_t> age_in_years(const GroupCase& c, const CaseDates& dates);

// The length of stay in days (at least 1): from the admission and discharge
// date-times when they read, else the case's `los`; less the leave days.
std::int64_t length_of_stay(const GroupCase& c);

// The same with the case's dates already read. Requires: `dates` is
// read_case_dates(c).
std::int64_t length_of_stay(const GroupCase& c, const CaseDates& dates);

}  // namespace kavrin::grouper
