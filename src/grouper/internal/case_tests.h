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

// The same codes written into `out` (its old content dropped): a buffer
// kept from case to case spares the allocation.
void fill_valid_secondary_codes(const GroupCase& c, const GrouperTables& t, std::string_view principal,
                                const std::vector<std::string>& secondary,
                                std::optional<std::int64_t> years, std::vector<std::string>& out);

// Storage for the lists of a context, kept by a thread from case to case:
// a context built in it takes the vectors (their old content dropped) and
// return_room hands them back with their room, so the next case allocates
// nothing for its lists.
struct ContextRoom {
  std::vector<std::string> sdx, procedures, all_procedures;
};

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

// The same, its lists built in `room`; `room.sdx` holds the valid secondary
// codes. `room` is left empty until return_room.
GroupContext build_group_context(const GroupCase& c, const GrouperTables& t,
                                 const std::vector<std::string>& procedure_codes,
                                 std::optional<std::int64_t> years, std::int64_t los, ContextRoom& room);

// Moves the lists of `ctx` back into `room`; `ctx` is not read afterwards.
void return_room(GroupContext& ctx, ContextRoom& room);

}  // namespace kavrin::grouper
