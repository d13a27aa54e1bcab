/*
 * Turns a Retry-After value into a delay in milliseconds. parse_retry_after first tries the value
 * as a plain number of seconds and hands whatever does not fit that form to parse_rfc2822_seconds.
 * That parser moves one Cursor through the text from left to right and gives up at the first token
 * that does not fit. Most range checks and the weekday check wait until the whole text is read,
 * because they need day, month and year together.
 */
#include "service/retry_after.h"

#include <array>
#include <limits>

#include "service/internal/ascii.h"

namespace kavrin::service {

namespace {

using internal::is_digit;
using internal::lower;

// Only whole words match, so "June" is not "Jun". The length test also keeps b[i] in range.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The index counts from Sunday as 0, the same numbering that the weekday check in
// parse_rfc2822_seconds computes.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day is the last day of its year. 1 January 1970
  // becomes year 1969 with era 4, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Integer division truncates toward zero, so a negative year is shifted first: January of year 0
  // gives y = -1, era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12; the parser has refused month 0 before it asks.
  return m == 2 && is_leap(y) ? 29 : kDaysIn[m - 1];
}

// A cursor over the date text that skips folding white space and comments
// (nested parentheses, backslash quoting) between tokens.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  // False on an unterminated comment.
  bool skip_cfws() {
    // White space and comments may alternate, so the loop repeats until neither follows.
    for (;;) {
      while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
      if (i_ >= s_.size() || s_[i_] != '(') return true;
      int depth = 0;
      while (i_ < s_.size()) {
        char c = s_[i_++];
        // A backslash takes the next character with it, so an escaped parenthesis does not change
        // the depth.
        if (c == '\\') {
          if (i_ >= s_.size()) return false;
          ++i_;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')') {
          if (--depth == 0) break;
        }
      }
      if (depth != 0) return false;
    }
  }
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool take(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  std::string_view letters() {
    std::size_t start = i_;
    while (i_ < s_.size() && ((s_[i_] >= 'a' && s_[i_] <= 'z') || (s_[i_] >= 'A' && s_[i_] <= 'Z'))) ++i_;
    return s_.substr(start, i_ - start);
  }
  // Up to `max` digits; none when there are fewer than `min`.
  std::optional<std::int64_t> digits(std::size_t min, std::size_t max, std::size_t* count = nullptr) {
    // A run that is too short has already moved the cursor, so callers must give up on none. The
    // largest max used here is 9, which keeps v far from overflow.
    std::size_t start = i_;
    std::int64_t v = 0;
    while (i_ < s_.size() && i_ - start < max && is_digit(s_[i_])) v = v * 10 + (s_[i_++] - '0');
    if (i_ - start < min) return std::nullopt;
    if (count) *count = i_ - start;
    return v;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Offset east of UTC in minutes of an obsolete zone name.
std::optional<int> named_zone(std::string_view name) {
  struct Zone {
    std::string_view name;
    int minutes;
  };
  static constexpr Zone kZones[] = {{"UT", 0},       {"GMT", 0},      {"EST", -5 * 60}, {"EDT", -4 * 60},
                                    {"CST", -6 * 60}, {"CDT", -5 * 60}, {"MST", -7 * 60}, {"MDT", -6 * 60},
                                    {"PST", -8 * 60}, {"PDT", -7 * 60}};
  for (const Zone& z : kZones) {
    if (equals_ignore_case(name, z.name)) return z.minutes;
  }
  // Military zones were often wrong: they mean "-0000", unknown local time.
  if (name.size() == 1 && lower(name[0]) != 'j') return 0;
  // An empty name ends here too, so a date without a zone is refused.
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parse_rfc2822_seconds(std::string_view text) {
  Cursor c(text);
  if (!c.skip_cfws()) return std::nullopt;
  std::optional<int> weekday;
  if (!is_digit(c.peek())) {
    std::string_view day = c.letters();
    for (std::size_t i = 0; i < kDays.size(); ++i) {
      if (equals_ignore_case(day, kDays[i])) weekday = static_cast<int>(i);
    }
    // A text that does not begin with a digit must begin with a known day name and a comma.
    if (!weekday || !c.skip_cfws() || !c.take(',') || !c.skip_cfws()) return std::nullopt;
  }
  auto day = c.digits(1, 2);
  if (!day || !c.skip_cfws()) return std::nullopt;
  std::string_view month_name = c.letters();
  unsigned month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (equals_ignore_case(month_name, kMonths[i])) month = static_cast<unsigned>(i + 1);
  }
  if (month == 0 || !c.skip_cfws()) return std::nullopt;
  std::size_t year_digits = 0;
  auto year = c.digits(2, 9, &year_digits);
  if (!year || !c.skip_cfws()) return std::nullopt;
  // Obsolete two- and three-digit years.
  if (year_digits == 2) *year += *year < 50 ? 2000 : 1900;
  // The number of digits written decides, not the value: "03" is 2003, "99" is 1999 and "103" is
  // 2003, but "0099" stays year 99.
  if (year_digits == 3) *year += 1900;
  auto hour = c.digits(2, 2);
  if (!hour || !c.skip_cfws() || !c.take(':') || !c.skip_cfws()) return std::nullopt;
  auto minute = c.digits(2, 2);
  if (!minute || !c.skip_cfws()) return std::nullopt;
  std::int64_t second = 0;
  if (c.take(':')) {
    if (!c.skip_cfws()) return std::nullopt;
    auto s = c.digits(2, 2);
    if (!s || !c.skip_cfws()) return std::nullopt;
    second = *s;
  }
  int offset_minutes = 0;
  if (c.peek() == '+' || c.peek() == '-') {
    bool negative = c.peek() == '-';
    c.take(c.peek());
    std::size_t n = 0;
    auto hhmm = c.digits(4, 4, &n);
    // "+0530" reads as 530, and 530 / 100 * 60 + 30 gives 330 minutes.
    if (!hhmm || *hhmm % 100 > 59) return std::nullopt;
    offset_minutes = static_cast<int>(*hhmm / 100 * 60 + *hhmm % 100);
    if (negative) offset_minutes = -offset_minutes;
  } else {
    auto zone = named_zone(c.letters());
    if (!zone) return std::nullopt;
    offset_minutes = *zone;
  }
  if (!c.skip_cfws() || !c.at_end()) return std::nullopt;

  if (*day < 1 || *day > days_in_month(*year, month) || *hour > 23 || *minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::int64_t days = days_from_civil(*year, month, static_cast<unsigned>(*day));
  // The date is checked as written, before the offset can move it to another day. 1 July 2003 is
  // day 12234, with remainder 5 by 7, and (5 + 7 + 4) % 7 is 2, Tuesday. Adding 7 keeps the
  // remainder of days before 1970 from being negative.
  if (weekday) {
    // 1970-01-01 was a Thursday.
    std::int64_t w = ((days % 7) + 7 + 4) % 7;
    if (w != *weekday) return std::nullopt;
  }
  // A leap second counts as the second before it.
  if (second == 60) second = 59;
  // A zone east of UTC is ahead of it, so its offset is subtracted: 10:52:37 +0200 is 08:52:37
  // UTC.
  return days * 86400 + *hour * 3600 + *minute * 60 + second - std::int64_t{offset_minutes} * 60;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value, std::int64_t now_ms) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    // This runs before trimming and parsing, so a line break is refused here although Cursor would
    // skip it.
    if ((c < 32 || c > 126) && c != '\t') return std::nullopt;
  }
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);

  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    std::uint64_t seconds = 0;
    bool fits = true;
    for (char c : digits) {
      auto d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying that seconds * 10 + d still fits. At 1844674407370955161 a next
      // digit of 5 passes and a 6 does not.
      if (seconds > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        fits = false;
        break;
      }
      seconds = seconds * 10 + d;
    }
    // A number too large for 64 bits falls through to the date parser, which finds no month or day
    // name in it and returns none.
    if (fits) {
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      return seconds > kMax / 1000 ? kMax : seconds * 1000;
    }
  }
  auto instant = parse_rfc2822_seconds(value);
  if (!instant) return std::nullopt;
  // Far dates would overflow milliseconds: any of them is far in the future
  // or the past.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
  // Half the limit leaves room for subtracting now_ms below as well as for the multiplication by
  // 1000. Years of up to nine digits can reach this bound.
  if (*instant > kLimit / 2) return std::numeric_limits<std::uint64_t>::max();
  if (*instant < -kLimit / 2) return 0;
  std::int64_t delay = *instant * 1000 - now_ms;
  return delay > 0 ? static_cast<std::uint64_t>(delay) : 0;
}

}  // namespace kavrin::service
