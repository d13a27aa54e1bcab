// The day/month/year form in which the card and the report show dates.
#pragma once

#include <string>

#include <fmt/format.h>

#include "records/claim_codes.h"

namespace kavrin::exports::internal {

// "31/01/2024": two-digit day and month, the year as it reads.
inline std::string day_month_year(const records::CalendarDate& date) {
  return fmt::format("{:02}/{:02}/{}", date.day, date.month, date.year);
}

}  // namespace kavrin::exports::internal
