// The built-in list of pre-authorised (PA) drugs, the check that finds a
// case's claimed drugs on it, the Thai check label and the DRU line text.
// Pure functions of their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "platform/result.h"
#include "records/analysis_result.h"

namespace kavrin::checks {

struct CatalogDrug {
  std::uint32_t id = 0;
  std::string name;
  std::string strength;
  std::string unit;
  std::optional<std::string> notes;

  friend bool operator==(const CatalogDrug&, const CatalogDrug&) = default;

  static constexpr std::string_view kJsonName = "CatalogDrug";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("id", &CatalogDrug::id), field("name", &CatalogDrug::name),
                      field("strength", &CatalogDrug::strength), field("unit", &CatalogDrug::unit),
                      field("notes", &CatalogDrug::notes)};
  }
};

struct PaDrugLine {
  std::string an;
  std::string code;  // as claimed
  std::string name;  // as claimed, first row of the group
  std::vector<CatalogDrug> matches;  // never empty
  double total = 0.0;

  friend bool operator==(const PaDrugLine&, const PaDrugLine&) = default;
};

// Parses a PA list text: strict JSON (a repeated key fails), a "drugs" array
// of entries with "id", "name", "strength" and "unit"; other keys ignored.
Result<std::vector<CatalogDrug>, json::Error> parse_pa_drug_list(std::string_view text);

// The built-in list, parsed afresh on each call (27 entries in file order).
// The built-in text always parses; if it did not, the program stops.
std::vector<CatalogDrug> pa_drug_catalog();

// The built-in list's bytes.
std::string_view pa_drug_list_text();

// A list with each entry's match words worked out once, for checking many
// cases against it. The list must outlive the matcher.
class PaDrugMatcher {
 public:
  explicit PaDrugMatcher(std::span<const CatalogDrug> list);
  // The entries whose words agree with a token of the claimed name, in list
  // order.
  std::vector<CatalogDrug> matches(std::string_view claimed_name) const;

 private:
  std::span<const CatalogDrug> list_;
  std::vector<std::vector<std::string>> words_;  // per entry
};

// The claimed drugs of the case found on the list, one line per (trimmed
// upper-cased name, code) group, in order of first appearance.
std::vector<PaDrugLine> pa_drug_lines(const records::AnalysisResult& result, const PaDrugMatcher& matcher);
std::vector<PaDrugLine> pa_drug_lines(const records::AnalysisResult& result, std::span<const CatalogDrug> list);

// The Thai check label of one line's matches.
std::string pa_check_label(std::span<const CatalogDrug> matches);

// "DRU: <name> ×<total>".
std::string format_dru_line(const PaDrugLine& line);

// The match words of one entry's name (parenthesised words, then the
// principal word).
std::vector<std::string> pa_name_words(std::string_view name);

// Maximal runs of ASCII letters and digits, upper-cased.
std::vector<std::string> name_tokens(std::string_view name);

}  // namespace kavrin::checks
