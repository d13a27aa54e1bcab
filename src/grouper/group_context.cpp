/*
 * Turns one case into the code lists and table rows that grouping rules can read. Diagnosis and
 * procedure codes are first cleaned, made distinct and capped; secondary codes are then kept if
 * their table row admits the patient; last, a context is built in which procedures, combined
 * procedure codes and secondary codes stand beside their rows. The row pointers lead into the
 * GrouperTables, which must outlive the context unchanged. The working vectors can be lent from a
 * ContextRoom: a build moves them into the context and return_room moves them back, so consecutive
 * cases reuse their memory.
 */
#include "grouper/group_context.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "grouper/grouper_tables.h"
#include "grouper/internal/code_order.h"
#include "grouper/internal/case_tests.h"
#include "grouper/internal/text.h"

namespace kavrin::grouper {
namespace {

bool contains(const std::vector<std::string>& codes, std::string_view code) {
  for (const std::string& c : codes)
    if (code_equal(c, code)) return true;
  return false;
}

}  // namespace

// Searches the list that includes the combined codes, so a code formed from a pair counts as
// performed. A recorded code that was dropped for having no row or for the patient's sex does not
// count by itself.
bool has_procedure(const GroupContext& ctx, std::string_view code) {
  return contains(ctx.all_procedures, code);
}

// A recorded age in days wins over `years`. Otherwise a year counts as 365 days without leap days,
// so 2 years give 730.
std::int64_t age_in_days_or_years(const GroupCase& c, std::int64_t years) {
  if (c.age_days) return *c.age_days;
  std::int64_t days;
  // The builtin returns true when the product does not fit, and `days` then holds a wrapped value;
  // the result is clamped to the end of the range on the side of the sign of `years`.
  if (__builtin_mul_overflow(years, 365, &days))
    return years < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return days;
}

// Keeps the first occurrence of a code and the input order: A, B, A, C with `n` 3 gives A, B, C.
// Codes are compared as they stand, without stripping.
std::vector<std::string> first_distinct_codes(const std::vector<std::string>& codes,
                                              std::size_t n) {
  std::vector<std::string> out;
  for (const std::string& code : codes) {
    // Tested before adding, so `n` of 0 gives an empty list.
    if (out.size() >= n) break;
    if (!contains(out, code)) out.push_back(code);
  }
  return out;
}

// The first diagnosis of type 1 decides, and the result is empty when there is none. A further
// diagnosis of type 1 is ignored here and is skipped by the secondary list as well.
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
    // The cap counts distinct codes taken, not diagnoses read: repeats use up no place.
    if (out.size() >= kMaxSecondaryCodes) break;
    // A plain code is its own stripped form: tested before any copy.
    if (internal::is_plain_code(d.code)) {
      if (!contains(out, d.code)) out.emplace_back(d.code);
      continue;
    }
    // Stripping has to come before the comparison, so that two spellings of one code take a single
    // place.
    std::string code = strip_code(d.code);
    if (!contains(out, code)) out.push_back(std::move(code));
  }
}

void fill_procedure_list(const GroupCase& c, std::vector<std::string>& out) {
  out.clear();
  out.reserve(std::min(c.procedures.size(), kMaxProcedures));
  for (const std::string& p : c.procedures) {
    if (out.size() >= kMaxProcedures) break;
    // This shortcut gives the same list only as long as procedure_code returns a plain code
    // unchanged; a change to either function must keep that.
    if (internal::is_plain_code(p)) {
      if (!contains(out, p)) out.emplace_back(p);
      continue;
    }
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

namespace {

// Whether a secondary code whose row is `row` is one of the valid codes.
bool valid_secondary(const GroupCase& c, std::string_view code, const Icd10Row* row,
                     std::string_view principal, std::optional<std::int64_t> years) {
  // The null test must stay first, since the lines below read the row.
  if (row == nullptr || code == principal) return false;
  if (sex_conflicts(c, row->sex)) return false;
  // With no age in years, neither the year limits nor the day limit is tested and the code passes.
  if (years) {
    if (*years < row->agemin || *years > row->agemax) return false;
    // Both year limits are inclusive; the day limit then refines them. A row with `agedmin` 28
    // refuses a patient of 10 days although `years` is 0, and one of 0 years with no days
    // recorded, which counts as day 0.
    std::int64_t days = age_in_days_or_years(c, *years);
    if (days < 1) days = 0;
    if (days < row->agedmin) return false;
  }
  return true;
}

}  // namespace

// `out` must not be the same vector as `secondary`, because it is emptied before the loop reads
// the input. When `out_rows` is given, its entry i is the row of `out[i]`, and none of them is
// null.
void fill_valid_secondary_codes(const GroupCase& c, const GrouperTables& t, std::string_view principal,
                                const std::vector<std::string>& secondary,
                                std::optional<std::int64_t> years, std::vector<std::string>& out,
                                std::vector<const Icd10Row*>* out_rows) {
  out.clear();
  out.reserve(secondary.size());
  if (out_rows) out_rows->clear();
  for (const std::string& code : secondary) {
    auto it = t.icd10_rows.find(code);
    const Icd10Row* row = it == t.icd10_rows.end() ? nullptr : &it->second;
    if (!valid_secondary(c, code, row, principal, years)) continue;
    out.push_back(code);
    if (out_rows) out_rows->push_back(row);
  }
}

// The same filter without table lookups: `rows[i]` must be the row of `secondary[i]`, or null when
// the code has none, so `rows` has to be at least as long as `secondary`.
void fill_valid_secondary_codes(const GroupCase& c, std::string_view principal,
                                const std::vector<std::string>& secondary,
                                std::span<const Icd10Row* const> rows,
                                std::optional<std::int64_t> years, std::vector<std::string>& out,
                                std::vector<const Icd10Row*>* out_rows) {
  out.clear();
  out.reserve(secondary.size());
  if (out_rows) out_rows->clear();
  for (std::size_t i = 0; i < secondary.size(); ++i) {
    if (!valid_secondary(c, secondary[i], rows[i], principal, years)) continue;
    out.push_back(secondary[i]);
    if (out_rows) out_rows->push_back(rows[i]);
  }
}

// Gives 0 when the patient is not a newborn or has no usable weight. An age in days takes
// precedence: with 40 days recorded the patient is no newborn, even if the age in years is 0.
double newborn_weight_kg(const GroupCase& c) {
  bool newborn = (c.age_days && *c.age_days < 28) || (!c.age_days && c.age && *c.age == 0);
  // Written as a negated comparison so that a NaN weight is refused along with zero and negative
  // ones.
  if (!newborn || !c.adm_w || !(*c.adm_w > 0)) return 0;
  double w = *c.adm_w;
  // A figure above 30 is taken as grams: 2500 becomes 2.5, while 3.2 stays as it is. The rounding
  // below can lift a weight, as 2499.6 becomes 2.4996 and then 2.5.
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
  // The index by first member is trusted only when it covers the whole list; otherwise every pair
  // is tried in order. Both ways must add the same codes in the same order.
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
  // The positions come from several codes, each with its own list, and have to be merged into the
  // order of the pair list.
  std::sort(pending.begin(), pending.end());
  // Walked by index because the insertion below can reallocate `pending`, which would invalidate
  // iterators.
  for (std::size_t next = 0; next < pending.size(); ++next) {
    const std::uint32_t at = pending[next];
    const ProcPair& pair = t.proc_pairs[at];
    // The first member needs no test: the position was reached through a code that is in the list.
    if (!contains(codes, pair.second) || contains(codes, pair.code)) continue;
    codes.push_back(pair.code);
    auto it = t.proc_pairs_by_first.find(pair.code);
    if (it == t.proc_pairs_by_first.end()) continue;
    for (std::uint32_t later : it->second) {
      // A full scan would have passed these pairs already. With pair 0 as X+C giving Y and pair 1
      // as A+B giving X, the codes A, B, C gain X but not Y.
      if (later <= at) continue;
      // Inserts into the part not yet walked and keeps it sorted: at position 2 of 2, 5, 9, a new
      // 4 gives 2, 4, 5, 9.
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

namespace {

// build_group_context with `row_of(i)` giving the proc_rows entry of
// procedure_codes[i] (null when none).
// `sdx_rows_given`: room.sdx_rows holds the rows of room.sdx already.
template <class RowOf>
GroupContext build_context_in_room(const GroupCase& c, const GrouperTables& t,
                                   const std::vector<std::string>& procedure_codes, RowOf&& row_of,
                                   std::optional<std::int64_t> years, std::int64_t los,
                                   ContextRoom& room, bool sdx_rows_given) {
  // `room.sdx` must already hold the valid secondary codes of this case, as it is taken over with
  // its contents. The procedure vectors lend only their memory and are refilled below.
  GroupContext ctx{.age_years = years,
                   .sdx = std::move(room.sdx),
                   .procedures = std::move(room.procedures),
                   .all_procedures = std::move(room.all_procedures),
                   .group_case = c,
                   .all_procedure_rows = std::move(room.all_procedure_rows),
                   .sdx_rows = std::move(room.sdx_rows)};
  ctx.procedures.clear();
  ctx.procedures.reserve(procedure_codes.size());
  ctx.all_procedure_rows.clear();
  for (std::size_t i = 0; i < procedure_codes.size(); ++i) {
    const ProcRow* row = row_of(i);
    // A procedure dropped here is missing from both lists, so it cannot become a member of a
    // combined code either.
    if (row == nullptr || sex_conflicts(c, row->sex)) continue;
    ctx.procedures.push_back(procedure_codes[i]);
    ctx.all_procedure_rows.push_back(row);
  }
  // `procedures` stays as recorded, while `all_procedures` starts as a copy and may grow. Entry i
  // of `all_procedure_rows` belongs to `all_procedures[i]`.
  ctx.all_procedures = ctx.procedures;
  // A combined code needs two members, so a case with fewer procedures can
  // skip the pair list.
  if (ctx.all_procedures.size() >= 2) add_combined_codes(t, ctx.all_procedures);
  // Adds the rows of the combined codes alone: with 3 recorded and 1 combined, just index 3 runs.
  // Such a row can be null and is not tested against the patient's sex, unlike those above.
  for (std::size_t i = ctx.all_procedure_rows.size(); i < ctx.all_procedures.size(); ++i)
    ctx.all_procedure_rows.push_back(find_proc_row(t, ctx.all_procedures[i]));
  if (!sdx_rows_given) {
    ctx.sdx_rows.clear();
    for (const std::string& s : ctx.sdx) ctx.sdx_rows.push_back(find_icd10_row(t, s));
  }
  ctx.los = los;
  // A missing sex gives false, like any value other than F.
  ctx.female = c.sex && *c.sex == "F";
  return ctx;
}

}  // namespace

// Needs `room.sdx` filled beforehand; the secondary rows are looked up afresh, whatever
// `room.sdx_rows` holds.
GroupContext build_group_context(const GroupCase& c, const GrouperTables& t,
                                 const std::vector<std::string>& procedure_codes,
                                 std::optional<std::int64_t> years, std::int64_t los, ContextRoom& room) {
  auto row_of = [&](std::size_t i) -> const ProcRow* {
    auto it = t.proc_rows.find(procedure_codes[i]);
    return it == t.proc_rows.end() ? nullptr : &it->second;
  };
  return build_context_in_room(c, t, procedure_codes, row_of, years, los, room, false);
}

// Looks up rows for combined codes only. `procedure_rows` must run parallel to `procedure_codes`,
// and `room.sdx_rows` to `room.sdx`, as fill_valid_secondary_codes leaves them when given both
// vectors.
GroupContext build_group_context(const GroupCase& c, const GrouperTables& t,
                                 const std::vector<std::string>& procedure_codes,
                                 std::span<const ProcRow* const> procedure_rows,
                                 std::optional<std::int64_t> years, std::int64_t los, ContextRoom& room) {
  auto row_of = [&](std::size_t i) { return procedure_rows[i]; };
  return build_context_in_room(c, t, procedure_codes, row_of, years, los, room, true);
}

// Call it once the context is no longer read, since its lists are moved out. The old contents come
// back too, so `room.sdx` must be refilled before the next build.
void return_room(GroupContext& ctx, ContextRoom& room) {
  room.sdx = std::move(ctx.sdx);
  room.procedures = std::move(ctx.procedures);
  room.all_procedures = std::move(ctx.all_procedures);
  room.all_procedure_rows = std::move(ctx.all_procedure_rows);
  room.sdx_rows = std::move(ctx.sdx_rows);
}

const ProcRow* find_proc_row(const GrouperTables& t, std::string_view code) {
  auto it = t.proc_rows.find(code);
  return it == t.proc_rows.end() ? nullptr : &it->second;
}

const Icd10Row* find_icd10_row(const GrouperTables& t, std::string_view code) {
  auto it = t.icd10_rows.find(code);
  return it == t.icd10_rows.end() ? nullptr : &it->second;
}

}  // namespace kavrin::grouper
