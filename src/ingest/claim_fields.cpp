#include "ingest/claim_fields.h"

#include <charconv>
#include <cmath>

#include "ingest/unicode_text.h"

namespace kavrin::ingest {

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
  if (reference.month < birth.month ||
      (reference.month == birth.month && reference.day < birth.day))
    --years;
  return years;
}

double parse_amount(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.empty()) return 0;
  if (t.front() == '+') {
    t.remove_prefix(1);
    if (t.empty() || t.front() == '-' || t.front() == '+') return 0;
  }
  // Reject what from_chars would take beyond the decimal grammar: "nan(...)".
  if (t.find('(') != std::string_view::npos) return 0;
  double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size()) return 0;
  if (!std::isfinite(value)) return 0;
  return value;
}

std::optional<std::int64_t> parse_day_count(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  for (char ch : t)
    if (ch < '0' || ch > '9') return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size()) return 0;
  return value;
}

std::string join_with_bar(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out.append(" | ");
    out.append(texts[i]);
  }
  return out;
}

}  // namespace kavrin::ingest
