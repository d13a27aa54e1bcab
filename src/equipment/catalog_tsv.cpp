/*
 * Turns tab-separated price text into catalogue rows, and offers the sorting and counting that go
 * with them. parse_catalog_tsv cuts the text into lines, requires the header and hands each later
 * line to parse_row, which checks the fields and sends a filled price through parse_price. The
 * first fault ends the parse and no rows are returned. Rows stay in file order, so text that is
 * not already sorted needs sort_catalog_rows before validation.
 */
#include "equipment/catalog_tsv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include "equipment/catalog_validation.h"
#include "equipment/internal/unicode_space.h"

namespace kavrin::equipment {

namespace {

constexpr std::string_view kHeader = "code\tname\tunit\tprice\tfrom";

Err<CatalogError> invalid(std::string_view message) { return Err{CatalogError::invalid(message)}; }

bool is_blank(std::string_view line) { return internal::trim_unicode_space(line).empty(); }

std::string_view trim_end(std::string_view s) {
  // The trimmed view points into s, so the distance between the data pointers is the count of
  // leading bytes trimmed. For " ab " the kept length is 1 + 2 = 3, which gives " ab".
  std::string_view t = internal::trim_unicode_space(s);
  // Keep leading bytes: only the end is trimmed.
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

// Only a is folded, so b must be passed in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// The decimal grammar: [+-] then inf, infinity or nan (any letter case), or
// digits with at most one point (at least one digit) and an optional
// exponent. The value is the nearest double (overflow gives an infinity,
// underflow zero).
std::optional<double> parse_price(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) return sign * INFINITY;
  if (equals_ignoring_case(body, "nan")) return std::nan("");
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  // Refuses ".", "e5" and a second sign as in "+-5", while "5." and ".5" pass.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // The grammar must use up the whole text: "1.2.3" stops at its second point and is refused.
  if (i != body.size()) return std::nullopt;
  double v = 0;
  // The sign is already off, because from_chars does not accept a leading '+'.
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone; strtod gives HUGE_VAL or 0 (the
    // text is plain ASCII digits, point and exponent, so no locale matters
    // beyond the decimal point, which the C locale of a fresh process keeps).
    v = std::strtod(std::string(body).c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return sign * v;
}

Result<CatalogRow, CatalogError> parse_row(std::string_view line) {
  std::string_view fields[5];
  std::size_t count = 0, start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    std::string_view field = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    // Tested before the store, so a sixth field cannot be written past the array; the check after
    // the loop catches too few fields.
    if (count == 5) return invalid("catalogue TSV row does not match the exact column count");
    fields[count++] = internal::trim_unicode_space(field);
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (count != 5) return invalid("catalogue TSV row does not match the exact column count");
  std::string_view code = fields[0], name = fields[1], unit = fields[2], price = fields[3], from = fields[4];
  // The comparison with the normalised form refuses lower case, which the character test alone
  // lets through: "ab1" would become "AB1".
  bool code_ok = !code.empty() && code.size() <= 16 && normalize_catalog_code(code) == code &&
                 std::all_of(code.begin(), code.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                 });
  if (!code_ok) return invalid("catalogue TSV row has a bad code");
  if (name.size() > 1024) return invalid("catalogue TSV row name is too long");
  if (unit.size() > 256) return invalid("catalogue TSV row unit is too long");
  CatalogRow row;
  if (!price.empty()) {
    std::string digits;
    for (char c : price) {
      // Commas are dropped wherever they stand: "1,500.00" becomes "1500.00", and "1,5" becomes
      // 15. A field of commas alone ends up empty and is an invalid price, unlike an empty field,
      // which leaves the row without one.
      if (c != ',') digits += c;
    }
    auto value = parse_price(internal::trim_unicode_space(digits));
    if (!value) return invalid("catalogue TSV row has an invalid price");
    // parse_price accepts inf and nan, so they are refused here, as is a tiny amount that
    // underflowed to zero.
    if (!std::isfinite(*value) || !(*value > 0.0) || *value > 1e12) {
      return invalid("catalogue TSV row has a non-positive or unbounded price");
    }
    row.price = *value;
  }
  if (!from.empty() && !is_valid_yyyymmdd(from)) return invalid("catalogue TSV row has an invalid effective date");
  row.code = std::string(code);
  row.name = std::string(name);
  row.unit = std::string(unit);
  row.from = std::string(from);
  return row;
}

}  // namespace

Result<std::vector<CatalogRow>, CatalogError> parse_catalog_tsv(std::string_view text) {
  std::vector<CatalogRow> rows;
  bool header_seen = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    // The blank test comes first and keeps front() off an empty line.
    if (is_blank(line) || line.front() == '#') continue;
    if (!header_seen) {
      // Only the end is trimmed, so white space before "code" makes the header fail.
      if (trim_end(line) != kHeader) return invalid("catalogue TSV has an unexpected header");
      header_seen = true;
      continue;
    }
    // The line goes in untrimmed: a trailing tab stands for an empty from, and trimming it away
    // would leave four fields.
    rows.push_back(KAVRIN_TRY(parse_row(line)));
  }
  if (!header_seen) return invalid("catalogue TSV is empty");
  return rows;
}

void sort_catalog_rows(std::vector<CatalogRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const CatalogRow& a, const CatalogRow& b) {
    if (a.code != b.code) return a.code < b.code;
    return a.from < b.from;
  });
}

std::size_t count_distinct_codes(const std::vector<CatalogRow>& rows) {
  // The views point into the strings of rows, so no code is copied.
  std::set<std::string_view> codes;
  for (const auto& r : rows) codes.insert(r.code);
  return codes.size();
}

}  // namespace kavrin::equipment
