// The admission and discharge dates an admission must have to be grouped
// at all. A date that cannot be read, is written in Buddhist-era years, lies
// before 1900 or after the day of the run cannot be the date of a stay: its
// stay and age would come out as hundreds of years (a Buddhist-era discharge
// of an admission of 2024 is a stay of 198,364 days) and a grouping of them
// would read as a sound claim. group_record refuses such an admission before
// it reads the tables.
//
// A missing date is not such a date: the stay rules of the grouping (a
// missing or earlier discharge counts the stay as one day) and the age error
// of a missing admission date stay as they are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/claim_codes.h"
#include "records/record.h"

namespace kavrin::grouper {

// The day the admissions are grouped on, as the system clock has it in UTC,
// unless a FixedRunDay holds it. A date more than one day after it (a day
// for clocks and time zones: no local date is further ahead of UTC) has
// not come yet. Thread-safe.
records::CalendarDate run_day();

// While it lives, run_day() is `day` on every thread: a test's day of the
// run. One at a time.
class FixedRunDay {
 public:
  explicit FixedRunDay(const records::CalendarDate& day);
  ~FixedRunDay();
  FixedRunDay(const FixedRunDay&) = delete;
  FixedRunDay& operator=(const FixedRunDay&) = delete;
};

// The earliest date an admission may have: no stay of a living patient or
// claim began before it.
inline constexpr records::CalendarDate kEarliestStayDate{1900, 1, 1};

// A date of an admission that cannot be real.
struct DateFault {
  enum class Kind { BuddhistEra, Unreadable, BeforeEarliest, AfterRunDay };
  Kind kind = Kind::Unreadable;
  std::string_view field;  // "DATEADM" or "DATEDSC"
  std::string text;        // the cell, trimmed
};

// The first date of the record, DATEADM before DATEDSC, that cannot be real
// whatever the day: written in a Buddhist-era year (looks_buddhist_era),
// unreadable (parse_yyyymmdd), or before kEarliestStayDate. Never
// AfterRunDay. None when both are missing (absent or blank) or none is so.
std::optional<DateFault> unreal_date(const records::Record& record);

// The first date of the record that cannot be real on `run_day`: what
// unreal_date finds, else a date more than one day after `run_day`.
std::optional<DateFault> admission_date_fault(const records::Record& record, const records::CalendarDate& run_day);

// The fault as the grouping reports it, naming the field and its text:
//   "DATEDSC 25670301 looks like a Buddhist-era year"
//   "DATEADM 20240230 cannot be read"
//   "DATEADM 18991231 lies before 1900"
//   "DATEDSC 20270105 lies after the day of the run (20261228)"
// `run_day` is the day the fault was found on.
std::string date_fault_text(const DateFault& fault, const records::CalendarDate& run_day);

}  // namespace kavrin::grouper
