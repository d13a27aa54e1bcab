#include "grouper/group_input.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "grouper/grouper_tables.h"
#include "grouper/internal/text.h"
#include "records/unicode_text.h"

namespace kavrin::grouper {
namespace {

using records::trim_white_space;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Subtraction that saturates instead of overflowing (leave days come from
// the claim as any 64-bit number).
std::int64_t sub_sat(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Drops the leading Unicode white space of `s`.
std::string_view skip_leading_space(std::string_view s) {
  if (s.empty() || (static_cast<unsigned char>(s[0]) < 0x80 && s[0] != ' ' &&
                    !(s[0] >= 0x09 && s[0] <= 0x0D)))
    return s;
  std::string_view t = trim_white_space(s);
  if (t.empty()) return {};
  return s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

// Reads up to `max_digits` digits (all of them when 0); none when there is
// no digit or the value overflows.
std::optional<std::int64_t> read_number(std::string_view& s, std::size_t max_digits) {
  std::size_t n = 0;
  std::int64_t v = 0;
  while (n < s.size() && is_digit(s[n]) && (max_digits == 0 || n < max_digits)) {
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, s[n] - '0', &v))
      return std::nullopt;
    ++n;
  }
  if (n == 0) return std::nullopt;
  s.remove_prefix(n);
  return v;
}

bool representable(const CalendarDate& d) { return d.year >= kMinYear && d.year <= kMaxYear; }

}  // namespace

std::string strip_code(std::string_view code) {
  if (internal::is_plain_code(code)) return std::string(code);
  std::string kept;
  kept.reserve(code.size());
  bool ascii = true;
  for (char ch : code) {
    if (ch == ' ' || ch == '.') continue;
    if (static_cast<unsigned char>(ch) >= 0x80) ascii = false;
    kept.push_back(ch);
  }
  if (ascii) {
    for (char& ch : kept)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  } else {
    kept = records::upper_case_full(kept);
  }
  std::string_view t = trim_white_space(kept);
  if (t.size() == kept.size()) return kept;
  return std::string(t);
}

std::vector<std::string> secondary_codes(const std::vector<GroupDiagnosis>& diagnoses) {
  std::vector<std::string> out;
  for (const GroupDiagnosis& d : diagnoses)
    if (d.dtype != 1) out.push_back(strip_code(d.code));
  return out;
}

std::string procedure_code(std::string_view procedure) {
  if (internal::is_plain_code(procedure)) return std::string(procedure);
  std::string kept;
  kept.reserve(procedure.size());
  for (char ch : procedure)
    if (ch != ' ' && ch != '.') kept.push_back(ch);
  std::string_view t = trim_white_space(kept);
  if (t.size() == kept.size()) return kept;
  return std::string(t);
}

std::vector<std::string> procedure_codes(const std::vector<std::string>& procedures) {
  std::vector<std::string> out;
  out.reserve(procedures.size());
  for (const std::string& p : procedures) out.push_back(procedure_code(p));
  return out;
}

std::vector<std::string> known_procedures(const std::vector<std::string>& procedures,
                                          const GrouperTables& tables) {
  std::vector<std::string> out;
  if (tables.proc_rows.empty()) return out;
  for (const std::string& p : procedures)
    if (tables.proc_rows.contains(p)) out.push_back(p);
  return out;
}

std::optional<CalendarDate> read_ymd(std::string_view text) {
  // Eight plain digits, the form of nearly every claim date, read as the
  // general path below reads them: four, two and two digits.
  if (text.size() == 8 && std::all_of(text.begin(), text.end(), is_digit)) {
    auto number = [&](std::size_t at, std::size_t n) {
      std::int64_t v = 0;
      for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
      return v;
    };
    CalendarDate d{number(0, 4), number(4, 2), number(6, 2)};
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > records::month_length(d.year, d.month))
      return std::nullopt;
    return d;
  }
  std::string_view s = skip_leading_space(text);
  std::optional<std::int64_t> year;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    bool negative = s[0] == '-';
    s.remove_prefix(1);
    year = read_number(s, 0);
    if (year && negative) year = -*year;
  } else {
    year = read_number(s, 4);
  }
  if (!year) return std::nullopt;
  s = skip_leading_space(s);
  std::optional<std::int64_t> month = read_number(s, 2);
  if (!month) return std::nullopt;
  s = skip_leading_space(s);
  std::optional<std::int64_t> day = read_number(s, 2);
  if (!day || !s.empty()) return std::nullopt;
  CalendarDate d{*year, *month, *day};
  if (!representable(d) || d.month < 1 || d.month > 12 || d.day < 1 ||
      d.day > records::month_length(d.year, d.month))
    return std::nullopt;
  return d;
}

std::optional<CalendarDate> parse_date(std::string_view text) {
  // Ending in digits on both sides, the text has no white space to trim.
  const bool digit_ends = !text.empty() && is_digit(text.front()) && is_digit(text.back());
  std::string_view t = digit_ends ? text : trim_white_space(text);
  if (t.find('-') == std::string_view::npos) return read_ymd(t);
  std::string kept;
  kept.reserve(t.size());
  for (char ch : t)
    if (ch != '-') kept.push_back(ch);
  return read_ymd(kept);
}

namespace {

// The time of day of `time` (absent: "0000"; zero-padded on the left to
// four bytes), as minutes past midnight; none unless it reads.
std::optional<std::int64_t> read_time_of_day(const std::optional<std::string>& time) {
  // An absent time, the form of most claims, reads as "0000": midnight.
  if (!time) return 0;
  const std::string_view given = *time;
  if (given.size() > 4) return std::nullopt;
  char t[4] = {'0', '0', '0', '0'};
  std::copy(given.begin(), given.end(), t + (4 - given.size()));
  if (!is_digit(t[0]) || !is_digit(t[1]) || !is_digit(t[2]) || !is_digit(t[3])) return std::nullopt;
  std::int64_t hour = (t[0] - '0') * 10 + (t[1] - '0');
  std::int64_t minute = (t[2] - '0') * 10 + (t[3] - '0');
  if (hour > 23 || minute > 59) return std::nullopt;
  return hour * 60 + minute;
}

// read_ymd and parse_date of one text. A text that starts and ends with a
// digit and has no "-" is what parse_date hands to read_ymd unchanged, so
// it is read only once.
void read_date_text(const std::optional<std::string>& text, std::optional<CalendarDate>& ymd,
                    std::optional<CalendarDate>& parsed) {
  if (!text) {
    ymd.reset();
    parsed.reset();
    return;
  }
  const std::string_view s = *text;
  ymd = read_ymd(s);
  if (s.empty()) {
    parsed.reset();
  } else if (is_digit(s.front()) && is_digit(s.back()) && s.find('-') == std::string_view::npos) {
    parsed = ymd;
  } else {
    parsed = parse_date(s);
  }
}

}  // namespace

std::optional<DateTime> parse_datetime(std::string_view date,
                                       const std::optional<std::string>& time) {
  std::optional<std::int64_t> minutes = read_time_of_day(time);
  if (!minutes) return std::nullopt;
  std::optional<CalendarDate> d = parse_date(date);
  if (!d) return std::nullopt;
  return DateTime{*d, *minutes / 60, *minutes % 60};
}

CaseDates read_case_dates(const GroupCase& c) {
  CaseDates dates;
  read_date_text(c.admit, dates.admit_ymd, dates.admit);
  read_date_text(c.discharge, dates.discharge_ymd, dates.discharge);
  return dates;
}

std::optional<std::int64_t> age_in_years(const GroupCase& c) {
  return age_in_years(c, read_case_dates(c));
}

std::optional<std::int64_t> age_in_years(const GroupCase& c, const CaseDates& dates) {
  if (!c.age_days) return c.age;
  std::optional<CalendarDate> ref =
      c.admit && !c.admit->empty() ? dates.admit : std::optional<CalendarDate>(CalendarDate{2026, 7, 1});
  const std::int64_t days = *c.age_days;
  if (ref && days >= -2147483647 && days <= 2147483647) {
    CalendarDate birth = records::civil_from_days(records::days_from_civil(*ref) - days);
    if (representable(birth)) {
      std::int64_t years = ref->year - birth.year;
      if (ref->month < birth.month || (ref->month == birth.month && ref->day < birth.day)) --years;
      return years;
    }
  }
  if (c.age) return c.age;
  // Rounded toward minus infinity.
  std::int64_t q = days / 365;
  if (days % 365 != 0 && days < 0) --q;
  return q;
}

std::int64_t length_of_stay(const GroupCase& c) { return length_of_stay(c, read_case_dates(c)); }

std::int64_t length_of_stay(const GroupCase& c, const CaseDates& dates) {
  const std::int64_t stay = c.los < 1 ? 1 : c.los;
  const std::int64_t leave = c.leaveday.value_or(0);
  std::int64_t fallback = sub_sat(stay, leave);
  if (fallback < 1) fallback = 1;
  if (!c.admit || c.admit->empty()) return fallback;
  const std::optional<CalendarDate>& admit_date = dates.admit;
  const std::optional<std::int64_t> admit_time = read_time_of_day(c.time_adm);
  if (!admit_date || !admit_time) return fallback;
  // Without a discharge date the admission date stands in for it.
  const std::optional<CalendarDate>& discharge_date =
      c.discharge && !c.discharge->empty() ? dates.discharge : dates.admit;
  const std::optional<std::int64_t> discharge_time = read_time_of_day(c.time_dsc);
  if (!discharge_date || !discharge_time) return fallback;
  if (c.los > 2147483648LL) return fallback;
  // The end: the admission date plus stay - 1 days, at the discharge time.
  // Day numbers grow with the date, so the end's year is representable
  // exactly when its day number lies within those of the first and last
  // representable dates.
  static const std::int64_t first_day = records::days_from_civil(CalendarDate{kMinYear, 1, 1});
  static const std::int64_t last_day = records::days_from_civil(CalendarDate{kMaxYear, 12, 31});
  const std::int64_t start_day = records::days_from_civil(*admit_date);
  const std::int64_t end_day = start_day + (stay - 1);
  if (end_day < first_day || end_day > last_day) return fallback;
  const std::int64_t start_min = start_day * 1440 + *admit_time;
  const std::int64_t end_min = end_day * 1440 + *discharge_time;
  const double hours = static_cast<double>((end_min - start_min) * 60) / 3600.0;
  std::int64_t days;
  if (hours < 24) {
    days = 1;
  } else {
    double extra = std::ceil((hours - 30) / 24);
    days = (extra < 0 ? 0 : static_cast<std::int64_t>(extra)) + 2;
  }
  std::int64_t result = sub_sat(days, leave);
  return result < 1 ? 1 : result;
}

}  // namespace kavrin::grouper
