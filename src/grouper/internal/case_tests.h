// Tests on a case that validation, the context and the complication level
// share, and the context builders that reuse already computed lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grouper/group_context.h"

namespace kavrin::grouper {

inline constexpr std::size_t kMaxSecondaryCodes = 12;
inline constexpr std::size_t kMaxProcedures = 20;

// The case sex is present, one character and "M" or "F".
bool valid_case_sex(const GroupCase& c);

// A one-character "M" or "F" row sex that differs from a valid case sex.
bool sex_conflicts(const GroupCase& c, std::string_view row_sex);

// The age in days: age_days when present, else years * 365 (saturated).
std::int64_t age_in_days_or_years(const GroupCase& c, std::int64_t years);

std::vector<std::string> valid_secondary_codes(const GroupCase& c, const GrouperTables& t,
                                               std::string_view principal,
                                               const std::vector<std::string>& secondary,
                                               std::optional<std::int64_t> years);

// build_group_context with the principal code and the procedure list given
// (the crosswalk test builds a context with an empty procedure list).
GroupContext build_group_context(const GroupCase& c, const GrouperTables& t,
                                 std::string_view principal,
                                 const std::vector<std::string>& procedure_codes);

// The same with the parts that grouping has already computed: the age in
// years, the valid secondary codes of the case and its length of stay.
GroupContext build_group_context(const GroupCase& c, const GrouperTables& t,
                                 const std::vector<std::string>& procedure_codes,
                                 std::optional<std::int64_t> years, std::vector<std::string> sdx,
                                 std::int64_t los);

}  // namespace kavrin::grouper
