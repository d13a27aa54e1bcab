#include "grouper/group_context.h"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "grouper/grouper_tables.h"
#include "grouper/internal/case_tests.h"

namespace kavrin::grouper {
namespace {

bool contains(const std::vector<std::string>& codes, std::string_view code) {
  for (const std::string& c : codes)
    if (c == code) return true;
  return false;
}

}  // namespace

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

std::vector<std::string> secondary_list(const GroupCase& c) {
  return first_distinct_codes(secondary_codes(c.diagnoses), kMaxSecondaryCodes);
}

std::vector<std::string> procedure_list(const GroupCase& c) {
  return first_distinct_codes(procedure_codes(c.procedures), kMaxProcedures);
}

std::vector<std::string> valid_secondary_codes(const GroupCase& c, const GrouperTables& t) {
  return valid_secondary_codes(c, t, principal_code(c), secondary_list(c), age_in_years(c));
}

std::vector<std::string> valid_secondary_codes(const GroupCase& c, const GrouperTables& t,
                                               std::string_view principal,
                                               const std::vector<std::string>& secondary,
                                               std::optional<std::int64_t> years) {
  std::vector<std::string> out;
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
  return out;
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
  GroupContext ctx{.age_years = years,
                   .sdx = valid_secondary_codes(c, t, principal, secondary_list(c), years),
                   .group_case = c};
  for (const std::string& p : procedure_codes) {
    auto it = t.proc_rows.find(p);
    if (it == t.proc_rows.end() || sex_conflicts(c, it->second.sex)) continue;
    ctx.procedures.push_back(p);
  }
  ctx.all_procedures = ctx.procedures;
  // A combined code needs two members, so a case with fewer procedures can
  // skip the pair list. Membership is a scan of the (at most 20 + pairs)
  // codes, cheaper than hashing for lists this short.
  if (ctx.all_procedures.size() >= 2) {
    for (const ProcPair& pair : t.proc_pairs) {
      if (contains(ctx.all_procedures, pair.first) && contains(ctx.all_procedures, pair.second) &&
          !contains(ctx.all_procedures, pair.code))
        ctx.all_procedures.push_back(pair.code);
    }
  }
  ctx.procedure_set.reserve(ctx.all_procedures.size());
  for (const std::string& p : ctx.all_procedures) ctx.procedure_set.insert(p);
  ctx.los = length_of_stay(c);
  ctx.female = c.sex && *c.sex == "F";
  return ctx;
}

}  // namespace kavrin::grouper
