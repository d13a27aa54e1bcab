#include "grouper/group_context.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "grouper/grouper_tables.h"
#include "grouper/internal/code_order.h"
#include "grouper/internal/case_tests.h"

namespace kavrin::grouper {
namespace {

bool contains(const std::vector<std::string>& codes, std::string_view code) {
  for (const std::string& c : codes)
    if (code_equal(c, code)) return true;
  return false;
}

}  // namespace

bool has_procedure(const GroupContext& ctx, std::string_view code) {
  return contains(ctx.all_procedures, code);
}

std::int64_t age_in_days_or_years(const GroupCase& c, std::int64_t years) {
  if (c.age_days) return *c.age_days;
  std::int64_t days;
  if (__builtin_mul_overflow(years, 365, &days))
    return years < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return days;
}

bool valid_case_sex(const GroupCase& c) {
  return c.sex && c.sex->size() == 1 && ((*c.sex)[0] == 'M' || (*c.sex)[0] == 'F');
}

bool sex_conflicts(const GroupCase& c, std::string_view row_sex) {
  return valid_case_sex(c) && row_sex.size() == 1 && (row_sex[0] == 'M' || row_sex[0] == 'F') &&
         row_sex != *c.sex;
}

std::vector<std::string> first_distinct_codes(const std::vector<std::string>& codes,
                                              std::size_t n) {
  std::vector<std::string> out;
  for (const std::string& code : codes) {
    if (out.size() >= n) break;
    if (!contains(out, code)) out.push_back(code);
  }
  return out;
}

std::string principal_code(const GroupCase& c) {
  for (const GroupDiagnosis& d : c.diagnoses)
    if (d.dtype == 1) return strip_code(d.code);
  return {};
}

// The two lists are first_distinct_codes of secondary_codes and of
// procedure_codes, built in one pass: a code is cleaned only while fewer
// than `n` distinct codes are taken, and nothing is copied twice.
std::vector<std::string> secondary_list(const GroupCase& c) {
  std::vector<std::string> out;
  fill_secondary_list(c, out);
  return out;
}

std::vector<std::string> procedure_list(const GroupCase& c) {
  std::vector<std::string> out;
  fill_procedure_list(c, out);
  return out;
}

void fill_secondary_list(const GroupCase& c, std::vector<std::string>& out) {
  out.clear();
  // Room for every secondary code at once: the list is never longer.
  out.reserve(std::min(c.diagnoses.size(), kMaxSecondaryCodes));
  for (const GroupDiagnosis& d : c.diagnoses) {
    if (d.dtype == 1) continue;
    if (out.size() >= kMaxSecondaryCodes) break;
    std::string code = strip_code(d.code);
    if (!contains(out, code)) out.push_back(std::move(code));
  }
}

void fill_procedure_list(const GroupCase& c, std::vector<std::string>& out) {
  out.clear();
  out.reserve(std::min(c.procedures.size(), kMaxProcedures));
  for (const std::string& p : c.procedures) {
    if (out.size() >= kMaxProcedures) break;
    std::string code = procedure_code(p);
    if (!contains(out, code)) out.push_back(std::move(code));
  }
}

std::vector<std::string> valid_secondary_codes(const GroupCase& c, const GrouperTables& t) {
  return valid_secondary_codes(c, t, principal_code(c), secondary_list(c), age_in_years(c));
}

std::vector<std::string> valid_secondary_codes(const GroupCase& c, const GrouperTables& t,
                                               std::string_view principal,
                                               const std::vector<std::string>& secondary,
                                               std::optional<std::int64_t> years) {
  std::vector<std::string> out;
  fill_valid_secondary_codes(c, t, principal, secondary, years, out);
  return out;
}

void fill_valid_secondary_codes(const GroupCase& c, const GrouperTables& t, std::string_view principal,
                                const std::vector<std::string>& secondary,
                                std::optional<std::int64_t> years, std::vector<std::string>& out) {
  out.clear();
  out.reserve(secondary.size());
  for (const std::string& code : secondary) {
    auto it = t.icd10_rows.find(code);
    if (it == t.icd10_rows.end() || code == principal) continue;
    const Icd10Row& row = it->second;
    if (sex_conflicts(c, row.sex)) continue;
    if (years) {
      if (*years < row.agemin || *years > row.agemax) continue;
      std::int64_t days = age_in_days_or_years(c, *years);
      if (days < 1) days = 0;
      if (days < row.agedmin) continue;
    }
    out.push_back(code);
  }
}

double newborn_weight_kg(const GroupCase& c) {
  bool newborn = (c.age_days && *c.age_days < 28) || (!c.age_days && c.age && *c.age == 0);
  if (!newborn || !c.adm_w || !(*c.adm_w > 0)) return 0;
  double w = *c.adm_w;
  if (w > 30) w /= 1000;
  // Three decimals, as written and read back.
  return std::strtod(fmt::format("{:.3f}", w).c_str(), nullptr);
}

GroupContext build_group_context(const GroupCase& c, const GrouperTables& t) {
  return build_group_context(c, t, principal_code(c), procedure_list(c));
}

GroupContext build_group_context(const GroupCase& c, const GrouperTables& t,
                                 std::string_view principal,
                                 const std::vector<std::string>& procedure_codes) {
  std::optional<std::int64_t> years = age_in_years(c);
  return build_group_context(c, t, procedure_codes, years,
                             valid_secondary_codes(c, t, principal, secondary_list(c), years),
                             length_of_stay(c));
}

namespace {

// Appends the combined code of every pair of t.proc_pairs, in list order,
// whose two members are among `codes` and whose code is not yet: a code
// added this way can complete a later pair.
void add_combined_codes(const GrouperTables& t, std::vector<std::string>& codes) {
  if (t.indexed_pairs != t.proc_pairs.size()) {
    for (const ProcPair& pair : t.proc_pairs) {
      if (contains(codes, pair.first) && contains(codes, pair.second) && !contains(codes, pair.code))
        codes.push_back(pair.code);
    }
    return;
  }
  // Only the pairs whose first member is one of the codes can apply: their
  // positions, walked in ascending order. A code added at position i brings
  // in its own pairs after i (the walk has passed the earlier ones).
  std::vector<std::uint32_t> pending;
  for (const std::string& code : codes) {
    auto it = t.proc_pairs_by_first.find(code);
    if (it != t.proc_pairs_by_first.end())
      pending.insert(pending.end(), it->second.begin(), it->second.end());
  }
  if (pending.empty()) return;
  std::sort(pending.begin(), pending.end());
  for (std::size_t next = 0; next < pending.size(); ++next) {
    const std::uint32_t at = pending[next];
    const ProcPair& pair = t.proc_pairs[at];
    if (!contains(codes, pair.second) || contains(codes, pair.code)) continue;
    codes.push_back(pair.code);
    auto it = t.proc_pairs_by_first.find(pair.code);
    if (it == t.proc_pairs_by_first.end()) continue;
    for (std::uint32_t later : it->second) {
      if (later <= at) continue;
      pending.insert(std::upper_bound(pending.begin() + static_cast<std::ptrdiff_t>(next) + 1,
                                      pending.end(), later),
                     later);
    }
  }
}

}  // namespace

GroupContext build_group_context(const GroupCase& c, const GrouperTables& t,
                                 const std::vector<std::string>& procedure_codes,
                                 std::optional<std::int64_t> years, std::vector<std::string> sdx,
                                 std::int64_t los) {
  ContextRoom room;
  room.sdx = std::move(sdx);
  return build_group_context(c, t, procedure_codes, years, los, room);
}

GroupContext build_group_context(const GroupCase& c, const GrouperTables& t,
                                 const std::vector<std::string>& procedure_codes,
                                 std::optional<std::int64_t> years, std::int64_t los, ContextRoom& room) {
  GroupContext ctx{.age_years = years,
                   .sdx = std::move(room.sdx),
                   .procedures = std::move(room.procedures),
                   .all_procedures = std::move(room.all_procedures),
                   .group_case = c};
  ctx.procedures.clear();
  ctx.procedures.reserve(procedure_codes.size());
  for (const std::string& p : procedure_codes) {
    auto it = t.proc_rows.find(p);
    if (it == t.proc_rows.end() || sex_conflicts(c, it->second.sex)) continue;
    ctx.procedures.push_back(p);
  }
  ctx.all_procedures = ctx.procedures;
  // A combined code needs two members, so a case with fewer procedures can
  // skip the pair list.
  if (ctx.all_procedures.size() >= 2) add_combined_codes(t, ctx.all_procedures);
  ctx.los = los;
  ctx.female = c.sex && *c.sex == "F";
  return ctx;
}

void return_room(GroupContext& ctx, ContextRoom& room) {
  room.sdx = std::move(ctx.sdx);
  room.procedures = std::move(ctx.procedures);
  room.all_procedures = std::move(ctx.all_procedures);
}

}  // namespace kavrin::grouper
