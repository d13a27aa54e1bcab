/*
 * Checks the admission and discharge dates of a record and reports the first fault found. Each
 * field is read on its own, first for dates that are wrong on any day, then against the day of the
 * run. That day comes from the system clock unless a FixedRunDay object has set it for the whole
 * process.
 */
#include "grouper/admission_dates.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "records/unicode_text.h"

namespace kavrin::grouper {
namespace {

// Day counts before 1970 are negative, so the lowest 64-bit value marks "not set" instead of 0 or
// -1.
constexpr std::int64_t kNoFixedDay = std::numeric_limits<std::int64_t>::min();
// Days since 1970-01-01 of the test's day of the run, or kNoFixedDay.
std::atomic<std::int64_t> fixed_day{kNoFixedDay};

using Kind = DateFault::Kind;

// The date of one field when it is a date that cannot be real whatever the
// day, else the date read (none when the field is missing).
struct FieldReading {
  std::optional<DateFault> fault;
  std::optional<records::CalendarDate> date;
};

// A missing or blank cell gives neither fault nor date; otherwise exactly one of them is set. The
// Buddhist-era test comes first, so its fault wins over the later ones.
FieldReading read_field(std::string_view field, const std::optional<std::string>& cell) {
  if (!cell) return {};
  const std::string_view text = records::trim_white_space(*cell);
  if (text.empty()) return {};
  const auto fault = [&](Kind kind) { return FieldReading{DateFault{kind, field, std::string(text)}, {}}; };
  if (records::looks_buddhist_era(text)) return fault(Kind::BuddhistEra);
  const std::optional<records::CalendarDate> date = records::parse_yyyymmdd(text);
  if (!date) return fault(Kind::Unreadable);
  if (records::days_from_civil(*date) < records::days_from_civil(kEarliestStayDate)) return fault(Kind::BeforeEarliest);
  return {std::nullopt, date};
}

std::string day_text(const records::CalendarDate& d) { return fmt::format("{:04}{:02}{:02}", d.year, d.month, d.day); }

}  // namespace

records::CalendarDate run_day() {
  const std::int64_t fixed = fixed_day.load(std::memory_order_acquire);
  if (fixed != kNoFixedDay) return records::civil_from_days(fixed);
  // Whole days since the epoch, so the day changes at midnight UTC, not local midnight.
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return records::civil_from_days(today.time_since_epoch().count());
}

FixedRunDay::FixedRunDay(const records::CalendarDate& day) {
  fixed_day.store(records::days_from_civil(day), std::memory_order_release);
}

// Returns to the clock, not to an earlier fixed day, so two of these objects must not overlap.
FixedRunDay::~FixedRunDay() { fixed_day.store(kNoFixedDay, std::memory_order_release); }

// Needs no run day; the discharge date is read only when the admission date has no fault.
std::optional<DateFault> unreal_date(const records::Record& record) {
  if (FieldReading admit = read_field("DATEADM", record.admit); admit.fault) return std::move(admit.fault);
  return read_field("DATEDSC", record.discharge).fault;
}

// Both fields are read before either is compared with the run day, so an unreadable DATEDSC is
// reported ahead of a DATEADM that lies too late. The two dates are not compared with each other.
std::optional<DateFault> admission_date_fault(const records::Record& record, const records::CalendarDate& run_day) {
  FieldReading admit = read_field("DATEADM", record.admit);
  if (admit.fault) return std::move(admit.fault);
  FieldReading discharge = read_field("DATEDSC", record.discharge);
  if (discharge.fault) return std::move(discharge.fault);
  // One day of leeway: for a run on 20240131, 20240201 passes and 20240202 is a fault.
  const std::int64_t last_day = records::days_from_civil(run_day) + 1;
  const auto after = [&](std::string_view field, const FieldReading& reading,
                         const std::optional<std::string>& cell) -> std::optional<DateFault> {
    if (!reading.date || records::days_from_civil(*reading.date) <= last_day) return std::nullopt;
    // Dereferencing the cell is valid here because a date was read from it.
    return DateFault{Kind::AfterRunDay, field, std::string(records::trim_white_space(*cell))};
  };
  if (auto fault = after("DATEADM", admit, record.admit)) return fault;
  return after("DATEDSC", discharge, record.discharge);
}

std::string date_fault_text(const DateFault& fault, const records::CalendarDate& run_day) {
  switch (fault.kind) {
    case Kind::BuddhistEra: return fmt::format("{} {} looks like a Buddhist-era year", fault.field, fault.text);
    case Kind::Unreadable: return fmt::format("{} {} cannot be read", fault.field, fault.text);
    case Kind::BeforeEarliest: return fmt::format("{} {} lies before {}", fault.field, fault.text, kEarliestStayDate.year);
    case Kind::AfterRunDay:
      return fmt::format("{} {} lies after the day of the run ({})", fault.field, fault.text, day_text(run_day));
  }
  // Reached only by a kind that no case names.
  return {};
}

}  // namespace kavrin::grouper
