/*
 * Turns the raw text cells of a claim row into typed values: sex, stay length, age, money amounts
 * and day counts. Each parser trims white space first, then either yields a value or reports none,
 * and does not throw on bad text. Amounts try a fast exact path for plain decimals and fall back
 * to the general conversion for the rest. The functions share no state.
 */
#include "ingest/claim_fields.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "ingest/unicode_text.h"

namespace kavrin::ingest {

// A missing column and an empty cell look the same to the caller. The text is not copied, so the
// view must not outlive what holds it.
std::string_view row_field(const TableRow& row, std::string_view column) {
  auto it = row.find(column);
  return it == row.end() ? std::string_view() : std::string_view(it->second);
}

std::optional<std::string> normalize_sex(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.size() != 1) return std::nullopt;
  switch (t[0]) {
    case '1': case 'M': case 'm': return std::string("M");
    case '2': case 'F': case 'f': return std::string("F");
    default: return std::nullopt;
  }
}

// Counts both end days: the 3rd to the 5th gives 3, a same-day stay 1. A missing date or a
// discharge before admission also gives 1, so the result is never below 1.
std::int32_t stay_days(const std::optional<CalendarDate>& admit,
                       const std::optional<CalendarDate>& discharge) {
  if (!admit || !discharge) return 1;
  std::int64_t diff = days_from_civil(*discharge) - days_from_civil(*admit);
  if (diff < 0) return 1;
  // Eight-digit dates span under 3.7 million days, well inside 32 bits.
  return static_cast<std::int32_t>(diff + 1);
}

std::int64_t completed_years(const CalendarDate& birth, const CalendarDate& reference) {
  std::int64_t years = reference.year - birth.year;
  // The birthday has not come yet in the reference year: born 29 February 2000, 28 February 2023
  // gives 22 and 1 March gives 23.
  if (reference.month < birth.month ||
      (reference.month == birth.month && reference.day < birth.day))
    --years;
  return years;
}

namespace {

// Amounts are nearly always plain decimals ("45.00", "-3"): with at most 15
// digits the digits form an integer below 2^53 and the divisor a power of
// ten below 10^16, both exact doubles, so one division rounds exactly as a
// full decimal conversion does. None for any other form.
std::optional<double> plain_decimal(std::string_view t) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = !t.empty() && t.front() == '-';
  if (negative) t.remove_prefix(1);
  std::uint64_t digits = 0;
  std::size_t count = 0, fraction = 0, i = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++count)
    digits = digits * 10 + static_cast<std::uint64_t>(t[i] - '0');
  if (count == 0) return std::nullopt;
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++count, ++fraction)
      digits = digits * 10 + static_cast<std::uint64_t>(t[i] - '0');
    if (fraction == 0) return std::nullopt;
  }
  // More than 15 digits may have wrapped `digits`, and `fraction` could then pass the end of the
  // table, so this test must precede the division. "12.50" arrives as 1250 with fraction 2.
  if (i != t.size() || count > 15) return std::nullopt;
  const double value = static_cast<double>(digits) / kPowersOfTen[fraction];
  return negative ? -value : value;
}

}  // namespace

std::optional<double> read_amount(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.empty()) return 0.0;
  if (auto plain = plain_decimal(t)) return *plain;
  // from_chars takes no leading plus, so it is dropped here; a second sign is refused, or "+-5"
  // would read as -5.
  if (t.front() == '+') {
    t.remove_prefix(1);
    if (t.empty() || t.front() == '-' || t.front() == '+') return std::nullopt;
  }
  // Reject what from_chars would take beyond the decimal grammar: "nan(...)".
  if (t.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  // from_chars also accepts "inf" and "nan".
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Unreadable text becomes 0, just like a blank cell; read_amount keeps the two apart.
double parse_amount(std::string_view text) { return read_amount(text).value_or(0.0); }

std::optional<std::int64_t> parse_day_count(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  for (char ch : t)
    if (ch < '0' || ch > '9') return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // With only digits left, this happens only when the number exceeds 64 bits: it gives 0, not
  // none.
  if (ec != std::errc() || end != t.data() + t.size()) return 0;
  return value;
}

std::string join_with_bar(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Empty texts keep their place between separators.
    if (i) out.append(" | ");
    out.append(texts[i]);
  }
  return out;
}

}  // namespace kavrin::ingest
