// Turning claim table cells into values. Every reader of the claim tables
// uses these, so that all of them see the same code, date and sex. Pure
// functions: none fails, an unusable input gives none or a stated default.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/claim_codes.h"

namespace kavrin::ingest {

// Hash that lets a TableRow be searched with a string_view, without copying.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

// One table row: trimmed, upper-cased column name to cell text as stored.
using TableRow = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// The date type, normalize_code, parse_yyyymmdd and looks_buddhist_era
// live in records (the grouper, below ingest, needs them too); every reader
// here uses them.
using records::CalendarDate;
using records::days_from_civil;
using records::looks_buddhist_era;
using records::normalize_code;
using records::parse_yyyymmdd;

// The cell of `column` exactly as stored, or "" when the row has none. The
// name is compared byte for byte (pass upper-case names). Does not allocate;
// the view lives as long as the row.
std::string_view row_field(const TableRow& row, std::string_view column);

// "M" for 1/M/m, "F" for 2/F/f (after trimming), else none.
std::optional<std::string> normalize_sex(std::string_view text);

// Days from admission to discharge counting both ends; 1 when either date is
// missing or the discharge comes before the admission.
std::int32_t stay_days(const std::optional<CalendarDate>& admit,
                       const std::optional<CalendarDate>& discharge);

// Whole years from `birth` to `reference`; a 29 February birthday is reached
// on 1 March in other years. May be negative.
std::int64_t completed_years(const CalendarDate& birth, const CalendarDate& reference);

// A decimal amount; 0 for empty, unreadable or non-finite texts.
double parse_amount(std::string_view text);

// The amount parse_amount reads: 0 for an empty (or blank) text, none for a
// text it cannot read (a thousands separator, a word, a value that is not
// finite), which parse_amount counts as 0.
std::optional<double> read_amount(std::string_view text);

// A count of ASCII digits (trimmed); none otherwise; 0 when it overflows.
std::optional<std::int64_t> parse_day_count(std::string_view text);

// The texts joined with " | ".
std::string join_with_bar(const std::vector<std::string>& texts);

}  // namespace kavrin::ingest
