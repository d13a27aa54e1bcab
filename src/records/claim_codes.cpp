/*
 * Brings codes and date texts to one form and converts dates to and from day numbers. The two
 * date-text readers filter characters alike, but only parse_yyyymmdd checks the calendar. The
 * day-number pair counts years from March within 400-year eras.
 */
#include "records/claim_codes.h"

#include "records/unicode_text.h"

namespace kavrin::records {

std::string normalize_code(std::string_view code) {
  std::string kept;
  kept.reserve(code.size());
  for (char ch : code)
    if (ch != ' ' && ch != '.') kept.push_back(ch);
  // Trimming comes after the removal, which can expose a tab: "j18.9" plus tab plus "." still
  // gives "J189".
  return upper_case_full(trim_white_space(kept));
}

bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::int64_t month_length(std::int64_t y, std::int64_t m) {
  switch (m) {
    case 4: case 6: case 9: case 11: return 30;
    case 2: return is_leap_year(y) ? 29 : 28;
    default: return 31;
  }
}

std::optional<CalendarDate> parse_yyyymmdd(std::string_view text) {
  std::string_view t = trim_white_space(text);
  char digits[8];
  std::size_t n = 0;
  for (char ch : t) {
    if (ch == '-') continue;
    // The count is tested before the store, so a ninth digit fails instead of overrunning the
    // buffer.
    if (n == 8 || ch < '0' || ch > '9') return std::nullopt;
    digits[n++] = ch;
  }
  if (n != 8) return std::nullopt;
  auto num = [&](int from, int count) {
    std::int64_t v = 0;
    for (int i = from; i < from + count; ++i) v = v * 10 + (digits[i] - '0');
    return v;
  };
  CalendarDate d{num(0, 4), num(4, 2), num(6, 2)};
  if (d.month < 1 || d.month > 12) return std::nullopt;
  // "2024-02-30" fails here, as that February has 29 days.
  if (d.day < 1 || d.day > month_length(d.year, d.month)) return std::nullopt;
  return d;
}

bool looks_buddhist_era(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  char digits[8];
  std::size_t n = 0;
  for (char c : t) {
    if (c == '-') continue;
    if (c < '0' || c > '9' || n == 8) return false;
    digits[n++] = c;
  }
  // Four digits against four digits, so text order equals number order.
  return n == 8 && std::string_view(digits, 4) >= "2400";
}

std::int64_t days_from_civil(const CalendarDate& date) {
  // Howard Hinnant's days_from_civil on 64-bit integers.
  std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  // Division truncates toward zero; the shift makes year -1 fall in era -1 with yoe 399.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  // March becomes 0 and February 11, which puts the leap day last in the year.
  std::int64_t mp = (date.month + 9) % 12;
  std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CalendarDate civil_from_days(std::int64_t z) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  // The last term keeps an era's final day in year 399: for doe 146096, 145999 / 365 is 399, where
  // 146000 would give 400.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return CalendarDate{m <= 2 ? y + 1 : y, m, d};
}

}  // namespace kavrin::records
