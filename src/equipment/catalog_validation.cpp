/*
 * Decides whether a catalogue bundle may be used, and supplies the name, date and code checks this
 * rests on. CatalogBundle::validate walks the bundle in a fixed order and stops at the first
 * broken rule, so an error tells of one fault only. It makes sure that list ids are distinct
 * before validate_list looks at each list, and then resolves the payers against those lists.
 * Nothing is repaired on the way: unsorted rows and codes that are not normalised are refused. No
 * state is kept between calls.
 */
#include "equipment/catalog_validation.h"

#include <array>
#include <cmath>
#include <unordered_set>

#include "equipment/catalog_bundle.h"
#include "equipment/internal/unicode_space.h"

namespace kavrin::equipment {

namespace {

// The size is written out by hand. Adding a name without raising it does not compile, while
// raising it alone leaves an empty name at the end that validate would count as supported.
constexpr std::array<std::string_view, 9> kSupportedOperations = {
    "adp-type2",     "payer-to-list",         "date-precedence",
    "list-start",    "historical-row-select", "no-price-parent",
    "cap-tolerance", "cross-list-context",    "report-only"};

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_lower_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (unsigned char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Err<CatalogError> invalid_catalog(std::string_view message) { return Err{CatalogError::invalid(message)}; }

// A row code: 1 to 16 bytes, unchanged by normalisation, ASCII letters and
// digits only.
bool is_normalized_short_code(std::string_view code) {
  if (code.empty() || code.size() > 16) return false;
  for (unsigned char c : code) {
    if (!is_ascii_alnum(c)) return false;
  }
  // After the ASCII test only lower-case letters can still differ from their normalised form, so
  // this is what refuses "ab1".
  return normalize_catalog_code(code) == code;
}

bool is_payer_code(std::string_view code) {
  if (code.empty() || code.size() > 16) return false;
  for (unsigned char c : code) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    if (!ok) return false;  // also refuses lower case, which upper-casing would change
  }
  return true;
}

// Returns the first match, or null. The pointer leads into lists and holds only while that vector
// is unchanged.
const ListCatalog* find_list(const std::vector<ListCatalog>& lists, std::string_view id) {
  for (const auto& l : lists) {
    if (l.id == id) return &l;
  }
  return nullptr;
}

}  // namespace

bool is_safe_component(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  if (!is_ascii_alnum(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!(is_ascii_alnum(c) || c == '-' || c == '.' || c == '_')) return false;
    // Refuses two points in a row: "v1..2" fails, while "v1.2" and "v1." pass.
    if (c == '.' && i + 1 < text.size() && text[i + 1] == '.') return false;
  }
  return true;  // "." and ".." cannot pass the first-byte rule
}

bool is_valid_yyyymmdd(std::string_view text) {
  if (text.size() != 8) return false;
  for (unsigned char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto num = [&](std::size_t pos, std::size_t len) {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  int year = num(0, 4), month = num(4, 2), day = num(6, 2);
  // The month range must be settled before month - 1 is used as an index into kDays.
  if (year < 1900 || year > 2200 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A century year is a leap year only when 400 divides it: 20000229 is valid, 19000229 is not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int max_day = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= max_day;
}

std::string normalize_catalog_code(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    std::size_t n = internal::decode_utf8(text, i, cp);
    // Moves on by a single byte, so the loop still advances and decoding is tried again at the
    // very next byte.
    if (n == 0) {  // not UTF-8: passes through as it is
      out += text[i++];
      continue;
    }
    // Spaces inside the code go as well as those at its ends: "a 1" followed by U+0E53 becomes
    // "A13".
    if (internal::is_unicode_space(cp)) {
      // dropped
    } else if (cp >= 'a' && cp <= 'z') {
      out += static_cast<char>(cp - 'a' + 'A');
    } else if (cp >= 0x0E50 && cp <= 0x0E59) {
      out += static_cast<char>('0' + (cp - 0x0E50));
    } else {
      // Other characters keep their bytes; letters outside ASCII are not upper-cased.
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::optional<std::string> trimmed_yyyymmdd(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = internal::trim_unicode_space(*text);
  // Only the shape is tested, not the calendar: " 20231301 " gives "20231301" although there is no
  // month 13. Use is_valid_yyyymmdd where a real date is needed.
  if (t.size() != 8) return std::nullopt;
  for (unsigned char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::string(t);
}

std::vector<std::string> supported_operations() {
  return {kSupportedOperations.begin(), kSupportedOperations.end()};
}

// Checks one list in field order and returns the first broken rule. The other lists are needed
// only to resolve cross_check, so all_lists must hold the list it names.
Result<void, CatalogError> validate_list(const ListCatalog& list,
                                         const std::vector<ListCatalog>& all_lists) {
  if (!is_safe_component(list.id)) return invalid_catalog("a list id is not a safe component");
  if (list.source_label.empty() || list.source_label.size() > 512) {
    return invalid_catalog("a list source_label is empty or too long");
  }
  if (!is_valid_yyyymmdd(list.coverage_start)) {
    return invalid_catalog("a list coverage_start is not a valid YYYYMMDD date");
  }
  if (list.cross_check) {
    if (*list.cross_check == list.id) return invalid_catalog("a list cannot cross-check itself");
    if (!find_list(all_lists, *list.cross_check)) {
      return invalid_catalog("a cross_check names a list that does not exist");
    }
  }
  if (list.documents.empty() || list.documents.size() > 64) {
    return invalid_catalog("documents must be a non-empty bounded list");
  }
  for (std::size_t i = 0; i < list.documents.size(); ++i) {
    const SourceDocument& doc = list.documents[i];
    if (!doc.from.empty() && !is_valid_yyyymmdd(doc.from)) {
      return invalid_catalog("a document effective date is not a valid YYYYMMDD date");
    }
    // Together with the strict order below, this makes the base document the only undated one: an
    // empty from at a later position is never greater than the one before it.
    if (i == 0 && !doc.from.empty()) return invalid_catalog("the first document must be the base document");
    if (doc.text.empty() || doc.text.size() > 4096) return invalid_catalog("a document text is empty or too long");
    if (i > 0 && !(doc.from > list.documents[i - 1].from)) {
      return invalid_catalog("documents are not strictly ordered by effective date");
    }
  }
  if (list.rows.empty() || list.rows.size() > 100000) return invalid_catalog("rows must be a non-empty bounded list");
  for (std::size_t i = 0; i < list.rows.size(); ++i) {
    const CatalogRow& row = list.rows[i];
    if (!is_normalized_short_code(row.code)) return invalid_catalog("a row code is not a normalized short code");
    if (row.name.size() > 1024) return invalid_catalog("a row name is too long");
    if (row.unit.size() > 256) return invalid_catalog("a row unit is too long");
    // A row without a price passes; only a price that is present has to be finite, above zero and
    // at most 1e12.
    if (row.price && !(std::isfinite(*row.price) && *row.price > 0.0 && *row.price <= 1e12)) {
      return invalid_catalog("a row price is not a positive bounded amount");
    }
    if (!row.from.empty()) {
      if (!is_valid_yyyymmdd(row.from)) return invalid_catalog("a row effective date is not a valid YYYYMMDD date");
      // Text comparison gives date order because both sides have already passed as eight digits.
      // Undated rows skip this test.
      if (row.from < list.coverage_start) return invalid_catalog("a row applies before the list coverage start");
    }
    if (i > 0) {
      const CatalogRow& prev = list.rows[i - 1];
      // Compares code first, then from. An empty from sorts before a date, so "A1" undated
      // followed by "A1" from 20240101 passes, while the reverse order or the same pair twice is
      // refused.
      bool greater = row.code != prev.code ? row.code > prev.code : row.from > prev.from;
      if (!greater) return invalid_catalog("rows are not strictly ordered, or contain a duplicate code and date");
    }
  }
  return {};
}

Result<void, CatalogError> CatalogBundle::validate() const {
  // Comes before the schema comparison, so a name over 64 bytes is reported as Invalid and a
  // shorter unknown one as UnsupportedSchema.
  if (schema.size() > 64) return invalid_catalog("schema name is too long");
  if (schema != kCatalogSchema) return Err{CatalogError::unsupported_schema()};
  if (!is_safe_component(version)) return invalid_catalog("version is not a safe bundle name");
  if (!is_valid_yyyymmdd(effective_from)) return invalid_catalog("effective_from is not a valid YYYYMMDD date");
  if (operations.empty() || operations.size() > 32) {
    return invalid_catalog("operations must be a non-empty bounded list");
  }
  {
    std::unordered_set<std::string_view> seen;
    for (const auto& op : operations) {
      // The set holds views into operations, which stay valid because the bundle is const here. An
      // unknown name listed twice is reported as unsupported, since its first appearance already
      // ends the check.
      if (!seen.insert(op).second) return invalid_catalog("operations contains a duplicate");
      bool supported = false;
      for (auto name : kSupportedOperations) supported = supported || name == op;
      if (!supported) return Err{CatalogError::unsupported_operation(op)};
    }
  }
  if (device_adp_type < 1 || device_adp_type > 999) {
    return invalid_catalog("device_adp_type is outside the permitted range");
  }
  // NaN makes both range comparisons false, so isfinite is what refuses it.
  if (!std::isfinite(price_tolerance) || price_tolerance < 0.0 || price_tolerance > 10.0) {
    return invalid_catalog("price_tolerance must be finite and between 0 and 10");
  }
  if (date_precedence.empty() || date_precedence.size() > 4) {
    return invalid_catalog("date_precedence must be a non-empty bounded list");
  }
  {
    std::array<bool, 4> seen{};
    for (DateSource s : date_precedence) {
      // The enumerator's value is the index, so seen needs one slot for each DateSource; a fifth
      // enumerator would need a larger array.
      auto k = static_cast<std::size_t>(s);
      if (seen[k]) return invalid_catalog("date_precedence contains a duplicate");
      seen[k] = true;
    }
    // The size check above ensures that back() exists. As duplicates are refused, latest stands
    // exactly once, at the end; a list of latest alone passes.
    if (date_precedence.back() != DateSource::latest) {
      return invalid_catalog("date_precedence must end with latest as the terminal source");
    }
  }
  if (lists.empty() || lists.size() > 8) return invalid_catalog("lists must be a non-empty bounded list");
  {
    std::unordered_set<std::string_view> ids;
    for (const auto& l : lists) {
      // Must precede the lookups below: find_list returns the first match, so with a repeated id
      // the second list could never be reached.
      if (!ids.insert(l.id).second) return invalid_catalog("lists contains a duplicate id");
    }
  }
  for (const auto& l : lists) KAVRIN_TRY(validate_list(l, lists));
  if (payers.empty() || payers.size() > 64) return invalid_catalog("payers must be a non-empty bounded list");
  {
    std::unordered_set<std::string_view> codes;
    for (const auto& p : payers) {
      if (!is_payer_code(p.inscl)) return invalid_catalog("a payer code is not a normalized short code");
      // Each scheme may map to one list only, though several schemes may share a list.
      if (!codes.insert(p.inscl).second) return invalid_catalog("payers contains a duplicate payer");
      if (!find_list(lists, p.list)) return invalid_catalog("a payer names a list that does not exist");
    }
  }
  // The reverse of the payer check: a list that is named only by another list's cross_check, and
  // by no payer, is refused.
  for (const auto& l : lists) {
    bool referenced = false;
    for (const auto& p : payers) referenced = referenced || p.list == l.id;
    if (!referenced) return invalid_catalog("a list is not referenced by any payer");
  }
  if (sources.empty() || sources.size() > 64) return invalid_catalog("sources must be a non-empty bounded list");
  for (const auto& s : sources) {
    if (s.name.empty() || s.name.size() > 256) return invalid_catalog("a source name is empty or too long");
    if (s.locator.size() > 512) return invalid_catalog("a source locator is too long");
    // An empty digest is accepted, so a source may be named without one.
    if (!s.digest.empty() && !is_lower_hex_digest(s.digest)) {
      return invalid_catalog("a source digest is not a lowercase sha256");
    }
  }
  return {};
}

}  // namespace kavrin::equipment
