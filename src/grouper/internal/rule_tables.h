// The built-in tables of the special-case rules, as plain data, and a view
// of every one of them as a list of entry texts: the form in which tests
// freeze their sizes and contents and kavrin-dev prints them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::grouper {

struct CodeRank {
  std::string_view code;
  double rank = 0;
};

struct CodePair {
  std::string_view from;
  std::string_view to;
};

struct FallbackRow {
  std::string_view mdc, pdc, dc;
};

// One built-in table: its name and its entries in program order. A code
// list entry is the code; a rank entry "code rank" (shortest round-trip
// decimal); a pair "from to"; a fallback row "mdc pdc dc".
struct RuleTable {
  std::string name;
  std::vector<std::string> entries;
};

// Lists shared by several rule families (defined with the rule support).
extern const std::span<const std::string_view> kComplicationCodes;
extern const std::span<const std::string_view> kListedProceduresA;
extern const std::span<const CodeRank> kSurgicalDcRanks;  // sorted by code
extern const std::span<const std::string_view> kExcludedDcs;  // defined with the surgical rules

// The rank of `dc` in the surgical DC ranks; none when unlisted.
std::optional<double> surgical_dc_rank(std::string_view dc);

// Age table shared by the surgical and diagnosis-driven rules: `dc` becomes
// its replacement when the age in years is known and below the threshold.
std::string_view apply_age_table(std::string_view dc, std::optional<std::int64_t> age_years);

// Each rule family appends its tables.
void append_support_tables(std::vector<RuleTable>& out);
void append_surgical_tables(std::vector<RuleTable>& out);
void append_procedure_tables(std::vector<RuleTable>& out);
void append_diagnosis_tables(std::vector<RuleTable>& out);
void append_obstetric_tables(std::vector<RuleTable>& out);

// Every built-in table of the special-case rules, in a fixed order.
std::vector<RuleTable> builtin_rule_tables();

// Helpers for the append functions.
RuleTable code_list_table(std::string_view name, std::span<const std::string_view> codes);
RuleTable rank_table(std::string_view name, std::span<const CodeRank> ranks);
RuleTable pair_table(std::string_view name, std::span<const CodePair> pairs);

}  // namespace kavrin::grouper
