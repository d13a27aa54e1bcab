// The second half of grouping: the patient's complication level (PCL), the
// DRG level digit, and the lookups on the tables that the DC rules share
// with it.
#pragma once

#include <cstdint>
#include <string_view>

#include "grouper/group_context.h"
#include "grouper/grouper_tables.h"

namespace kavrin::grouper {

// The code's row: from icd10_rows_female for a female patient (falling back
// to icd10_rows when the code is missing there), else from icd10_rows. Null
// when the code has no row. The pointer lives as long as the tables.
const Icd10Row* icd_row_for_sex(const GrouperTables& t, bool female, std::string_view code);

// The same with the code's icd10_rows row (null when none) already known.
const Icd10Row* icd_row_for_sex(const GrouperTables& t, bool female, std::string_view code,
                                const Icd10Row* row);

// The complication class of a code: the dclmain of its icd10_rows row when
// not empty, else the code itself. The view lives as long as both the tables
// and `code`.
std::string_view dcl_alias(const GrouperTables& t, std::string_view code);

// True when the complication `first` is excluded by `second` (ordered):
// both must be CC codes; the pair is tested with each side replaced by its
// maincc class too.
bool cc_excluded(const GrouperTables& t, std::string_view first, std::string_view second);

// The DC's DRG level digit for a computed level: the largest digit of
// dc_levels[dc] not above `level`, else the smallest; 0 without digits.
std::int64_t drg_level(const GrouperTables& t, std::string_view dc, std::int64_t level);

// The patient's complication level for the DC `dc` with base level `base`
// and the principal code `principal` (before drg_level).
// Requires: context.age_years has a value.
std::int64_t complication_level(const GrouperTables& t, const GroupContext& context,
                                std::string_view dc, std::int64_t base,
                                std::string_view principal);

// The adjusted relative weight of a stay of `los` days in the DRG `drg`
// with row `row`, rounded to four decimals (computed in exact decimals).
double adjusted_rw(const DrgRow& row, std::string_view drg, std::int64_t los);

}  // namespace kavrin::grouper
