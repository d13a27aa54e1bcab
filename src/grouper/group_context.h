// GroupContext: one case prepared for grouping, built by group() and read by
// the DC assignment, every special rule and the complication level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grouper/dc_choice.h"
#include "grouper/group_input.h"
#include "grouper/text_map.h"

namespace kavrin::grouper {

struct GrouperTables;
struct Icd10Row;
struct ProcRow;

struct GroupContext {
  std::optional<std::int64_t> age_years{};  // age_in_years of the case
  std::vector<std::string> sdx{};           // valid_secondary_codes
  // The first 20 distinct stripped procedures that are keys of proc_rows and
  // fit the patient's sex, in order.
  std::vector<std::string> procedures{};
  // `procedures` followed by the combined codes added from proc_pairs; no
  // code twice. A scan of these few codes is cheaper than a set built per
  // case.
  std::vector<std::string> all_procedures{};
  // The case being grouped. Must stay alive as long as the context.
  const GroupCase& group_case;
  std::int64_t los = 1;   // length_of_stay of the case
  bool female = false;    // sex present and exactly "F"
  // max_or_class of all_procedures, recorded by case_or_class when first
  // asked: the DC assignment may ask up to four times per case, many cases
  // never. A context is not shared between threads, so recording it in a
  // const context is safe; a change to all_procedures must reset it.
  mutable std::optional<std::int64_t> or_class{};
  // Rows the grouping has looked up once, read by the rules instead of
  // looking them up again (through the helpers below, which look a row up
  // when a context built by hand lacks them).
  // The proc_rows row of each of all_procedures (null when none).
  std::vector<const ProcRow*> all_procedure_rows{};
  // The icd10_rows row of each of sdx (null when none).
  std::vector<const Icd10Row*> sdx_rows{};
  // The principal code the case is grouped with, and its icd10_rows row
  // when has_principal_row. The view lives as long as the context.
  std::string_view principal{};
  const Icd10Row* principal_row = nullptr;
  bool has_principal_row = false;
};

// The proc_rows row of ctx.all_procedures[i], which is that of
// ctx.procedures[i] too (all_procedures begins with them); null when none.
const ProcRow* find_proc_row(const GrouperTables& t, std::string_view code);
inline const ProcRow* procedure_row_at(const GrouperTables& t, const GroupContext& ctx, std::size_t i) {
  if (ctx.all_procedure_rows.size() == ctx.all_procedures.size()) return ctx.all_procedure_rows[i];
  return find_proc_row(t, ctx.all_procedures[i]);
}

// The icd10_rows row of ctx.sdx[i]; null when none.
const Icd10Row* find_icd10_row(const GrouperTables& t, std::string_view code);
inline const Icd10Row* sdx_row_at(const GrouperTables& t, const GroupContext& ctx, std::size_t i) {
  if (ctx.sdx_rows.size() == ctx.sdx.size()) return ctx.sdx_rows[i];
  return find_icd10_row(t, ctx.sdx[i]);
}

// The icd10_rows row of `code`, taken from the context when it is the
// principal code the context records; null when none.
inline const Icd10Row* principal_row_of(const GrouperTables& t, const GroupContext& ctx,
                                        std::string_view code) {
  if (ctx.has_principal_row && code == ctx.principal) return ctx.principal_row;
  return find_icd10_row(t, code);
}

// `code` is one of the context's all_procedures.
bool has_procedure(const GroupContext& ctx, std::string_view code);

// The first `n` distinct codes of `codes`, in order.
std::vector<std::string> first_distinct_codes(const std::vector<std::string>& codes,
                                              std::size_t n);

// The stripped code of the first diagnosis with dtype 1; empty when none.
std::string principal_code(const GroupCase& c);

// The secondary list: the first 12 distinct stripped codes of the
// diagnoses whose dtype is not 1.
std::vector<std::string> secondary_list(const GroupCase& c);

// The procedure list: the first 20 distinct procedure_codes of the case.
std::vector<std::string> procedure_list(const GroupCase& c);

// The two lists written into `out` (its old content dropped): a buffer kept
// from case to case spares their allocations.
void fill_secondary_list(const GroupCase& c, std::vector<std::string>& out);
void fill_procedure_list(const GroupCase& c, std::vector<std::string>& out);

// The codes of the secondary list that are ICD-10 codes, differ from the
// principal code and fit the patient's sex and age; order kept.
std::vector<std::string> valid_secondary_codes(const GroupCase& c, const GrouperTables& t);

// The newborn's admission weight in kg rounded to three decimals (grams
// above 30 are converted); 0 for a patient who is no newborn or has no
// usable weight.
double newborn_weight_kg(const GroupCase& c);

// Builds the context of `c`. Requires: `c` outlives the result.
GroupContext build_group_context(const GroupCase& c, const GrouperTables& t);

}  // namespace kavrin::grouper
