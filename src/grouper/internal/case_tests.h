// Tests on a case that validation, the context and the complication level
// share, and the context builders that reuse already computed lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grouper/group_context.h"

namespace kavrin::grouper {

struct Icd10Row;
struct ProcRow;

inline constexpr std::size_t kMaxSecondaryCodes = 12;
inline constexpr std::size_t kMaxProcedures = 20;

// The case sex is present, one character and "M" or "F". Inline: asked
// for every code of every case.
inline bool valid_case_sex(const GroupCase& c) {
  return c.sex && c.sex->size() == 1 && ((*c.sex)[0] == 'M' || (*c.sex)[0] == 'F');
}

// A one-character "M" or "F" row sex that differs from a valid case sex.
inline bool sex_conflicts(const GroupCase& c, std::string_view row_sex) {
  return valid_case_sex(c) && row_sex.size() == 1 && (row_sex[0] == 'M' || row_sex[0] == 'F') &&
         row_sex != *c.sex;
}

// The age in days: age_days when present, else years * 365 (saturated).
std::int64_t age_in_days_or_years(const GroupCase& c, std::int64_t years);

std::vector<std::string> valid_secondary_codes(const GroupCase& c, const GrouperTables& t,
                                               std::string_view principal,
                                               const std::vector<std::string>& secondary,
                                               std::optional<std::int64_t> years);

// The same codes written into `out` (its old content dropped): a buffer
// kept from case to case spares the allocation. `out_rows`, when given,
// receives the icd10_rows row of each code of `out` likewise.
void fill_valid_secondary_codes(const GroupCase& c, const GrouperTables& t, std::string_view principal,
                                const std::vector<std::string>& secondary,
                                std::optional<std::int64_t> years, std::vector<std::string>& out,
                                std::vector<const Icd10Row*>* out_rows = nullptr);

// The same with the row of each secondary code already looked up: `rows[i]`
// is the icd10_rows entry of `secondary[i]`, null when it has none.
// Requires: rows.size() == secondary.size().
void fill_valid_secondary_codes(const GroupCase& c, std::string_view principal,
                                const std::vector<std::string>& secondary,
                                std::span<const Icd10Row* const> rows,
                                std::optional<std::int64_t> years, std::vector<std::string>& out,
                                std::vector<const Icd10Row*>* out_rows = nullptr);

// Storage for the lists of a context, kept by a thread from case to case:
// a context built in it takes the vectors (their old content dropped) and
// return_room hands them back with their room, so the next case allocates
// nothing for its lists.
struct ContextRoom {
  std::vector<std::string> sdx, procedures, all_procedures;
  std::vector<const ProcRow*> all_procedure_rows;
  std::vector<const Icd10Row*> sdx_rows;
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

// The same with the row of each procedure code already looked up:
// `procedure_rows[i]` is the proc_rows entry of `procedure_codes[i]`, null
// when it has none, and `room.sdx_rows` holding the icd10_rows row of each
// code of `room.sdx`. Requires: each pair of lists has the same size.
GroupContext build_group_context(const GroupCase& c, const GrouperTables& t,
                                 const std::vector<std::string>& procedure_codes,
                                 std::span<const ProcRow* const> procedure_rows,
                                 std::optional<std::int64_t> years, std::int64_t los, ContextRoom& room);

// Moves the lists of `ctx` back into `room`; `ctx` is not read afterwards.
void return_room(GroupContext& ctx, ContextRoom& room);

}  // namespace kavrin::grouper
