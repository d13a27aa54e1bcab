/*
 * Tries pre_mdc, multiple_trauma and newborn in that order and hands the admission to
 * general_dc_choice when each has returned nothing. An admission can meet the conditions of more
 * than one rule, so the order decides its DC. The rules change neither the tables nor the context;
 * what passes between them is only the absence of a choice. The first two send their DC through
 * transfer_dc_swap as the last step, while newborn returns its own DC as it is.
 */
#include "grouper/assign_mdc_dc.h"

#include <algorithm>
#include <string>
#include <vector>

#include "grouper/compact_tables.h"
#include "grouper/complication_level.h"
#include "grouper/internal/dc_lists.h"
#include "grouper/internal/general_path.h"
#include "grouper/rule_support.h"
#include "grouper/special_rules.h"
#include "records/unicode_text.h"

namespace kavrin::grouper {
namespace {

using namespace dc_lists;

template <const auto& List>
bool some_procedure_in(const GroupContext& ctx) {
  for (const std::string& p : ctx.all_procedures)
    if (listed<List>(p)) return true;
  return false;
}

bool has_all_procedure(const GroupContext& ctx, std::string_view code) {
  return std::find(ctx.all_procedures.begin(), ctx.all_procedures.end(), code) !=
         ctx.all_procedures.end();
}

// The level is worked out for `dc` before the swap, so transfer_dc_swap receives a complete choice
// and has the last word on it.
DcChoice swapped(const GrouperTables& t, const GroupContext& ctx, std::string_view principal,
                 std::string_view dc, std::int64_t level) {
  return transfer_dc_swap(t, DcChoice{std::string(dc), level}, ctx.group_case, principal);
}

// The first matching rule wins, so moving a rule changes results even where its own test stays the
// same. No value means that the admission goes on to multiple_trauma.
std::optional<DcChoice> pre_mdc(const GrouperTables& t, const GroupContext& ctx,
                                std::string_view principal, bool tracheostomy) {
  // The rules differ in where the level comes from: those not bound to a long stay take it from
  // dc_drg_level, those for stays of 22 days or more from code_level_in_dc.
  auto drg_levelled = [&](std::string_view dc) {
    return swapped(t, ctx, principal, dc, dc_drg_level(t, dc, principal));
  };
  auto code_levelled = [&](std::string_view dc) {
    return swapped(t, ctx, principal, dc, code_level_in_dc(t, dc, principal));
  };
  // Every test here is pure, so each rule checks its cheapest condition
  // first: most cases have few procedures and a short stay, and a case's
  // one or two procedures are searched in a list of a few codes far sooner
  // than its principal code in a list of a hundred or more.
  auto has = [&](std::string_view code) { return has_procedure(ctx, code); };
  const bool procedures = !ctx.all_procedures.empty();
  if (procedures && (has("301") || has("303") || has("304")) && listed<kPA>(principal))
    return drg_levelled("0009");
  // Complements `long_stay` below: a stay of 21 days can match here, one of 22 cannot. A short
  // stay whose principal is not in kPB still tries the next three rules.
  if (tracheostomy && ctx.los < 22 && listed<kPB>(principal))
    return drg_levelled(some_procedure_in<kXB>(ctx) ? "0006" : "0007");
  if (procedures && some_procedure_in<kXC>(ctx) && listed<kPC>(principal)) return drg_levelled("0001");
  if (procedures && some_procedure_in<kXD>(ctx) && listed<kPD>(principal)) return drg_levelled("0002");
  if (procedures && some_procedure_in<kXE>(ctx) && listed<kPE>(principal)) return drg_levelled("0004");

  const bool long_stay = ctx.los >= 22;
  // A long stay with a tracheostomy ends in this block whatever its principal. kXF is tested
  // first, so a case with both a kXF procedure and 9672 gets 0012, not 0010.
  if (long_stay && tracheostomy) {
    if (some_procedure_in<kXF>(ctx)) return code_levelled("0012");
    if (has_all_procedure(ctx, "9672")) return code_levelled("0010");
    return code_levelled("0011");
  }
  // Dependent or not, a stay under 22 days ends the rules here.
  if (!long_stay) return std::nullopt;
  bool dependent = listed<kDF>(principal) ||
                   std::any_of(ctx.sdx.begin(), ctx.sdx.end(),
                               [](const std::string& s) { return listed<kDF>(s); });
  // Either condition opens the last two rules. Here 9672 leads to 0013 instead of the 0010 it
  // gives with a tracheostomy.
  if (!dependent && !has("3174")) return std::nullopt;
  if (some_procedure_in<kXF>(ctx)) return code_levelled("0012");
  if (has_all_procedure(ctx, "9672")) return code_levelled("0013");
  return std::nullopt;
}

// Collects the distinct trauma values of the diagnoses (s1) and the distinct sites of the
// procedures (s2), and applies only when one of the two sets has at least two members. The
// combination of sites then picks the DC, or else the best-ranked procedure does.
std::optional<DcChoice> multiple_trauma(const GrouperTables& t, const GroupContext& ctx,
                                        std::string_view principal) {
  const Icd10Row* prow = principal_row_of(t, ctx, principal);
  // A principal without a row, or with an empty trauma value, is tested as "N", so kTB alone
  // decides whether it may go on.
  std::string_view principal_trauma = prow && !prow->trauma.empty() ? std::string_view(prow->trauma) : "N";
  if (!listed<kTB>(principal_trauma)) return std::nullopt;

  std::vector<std::string_view> s1, s2;
  // Repeats are dropped because the sizes of the sets are counted later: two diagnoses with the
  // same trauma value are one member.
  auto add = [](std::vector<std::string_view>& set, std::string_view v) {
    if (std::find(set.begin(), set.end(), v) == set.end()) set.push_back(v);
  };
  if (listed<kTA>(principal_trauma)) add(s1, principal_trauma);
  for (std::size_t i = 0; i < ctx.sdx.size(); ++i)
    if (const Icd10Row* row = sdx_row_at(t, ctx, i); row && listed<kTA>(row->trauma)) add(s1, row->trauma);

  struct TraumaProcedure {
    std::string_view code, dc;
  };
  std::vector<TraumaProcedure> listed_procedures;
  for (std::size_t i = 0; i < ctx.procedures.size(); ++i) {
    const std::string& p = ctx.procedures[i];
    const ProcRow* found = procedure_row_at(t, ctx, i);
    if (found == nullptr) continue;
    const ProcRow& row = *found;
    // Only the count of sites depends on these conditions. A procedure that fails them can still
    // offer a DC below.
    if (row.procgr > 0 && row.drguse == 1 && listed<kSL>(row.site)) add(s2, row.site);
    // The first source that knows a DC wins: the site's pair in kSP, then mst_proc_f, then
    // mst_proc.
    std::optional<std::string_view> dc = pair_value(kSP, row.site);
    if (!dc) {
      if (auto f = t.mst_proc_f.find(p); f != t.mst_proc_f.end())
        dc = f->second;
      else if (auto m = t.mst_proc.find(p); m != t.mst_proc.end())
        dc = m->second;
    }
    // 2450 is the fallback of the choice below; as a candidate it could outrank a more specific
    // DC.
    if (dc && *dc != "2450") listed_procedures.push_back({p, *dc});
  }
  if (s1.size() < 2 && s2.size() < 2) return std::nullopt;

  auto has = [&](std::string_view site) { return std::find(s2.begin(), s2.end(), site) != s2.end(); };
  // Examples of sites: G with E, or A with E, gives 2405; H with A, or D with G, gives 2401; D
  // with H alone matches neither and is left to the ranking.
  const bool h = has("D") || has("G") || has("H");
  const bool a = has("A"), e = has("E");
  std::string_view dc;
  if ((h && e) || (!h && a && e)) {
    dc = "2405";
  } else if ((h && !e && a) || (h && !e && !a && has("D") && has("G"))) {
    dc = "2401";
  } else {
    dc = "2450";
    std::optional<CandidateKey> best;
    for (const TraumaProcedure& tp : listed_procedures) {
      CandidateKey key = dc_candidate_key(t, tp.code, tp.dc, true);
      if (candidate_key_greater(key, best)) {
        best = key;
        dc = tp.dc;
      }
    }
  }
  return swapped(t, ctx, principal, dc, code_level_in_dc(t, dc, principal));
}

// Lowers a level by one with a floor of 0: 3 becomes 2, while 1, 0 and negative values become 0.
std::int64_t less_one(std::int64_t v) { return v >= 2 ? v - 1 : 0; }

// Picks the DC from two measures, the highest procedure class (`cls`) and the weight band, after
// certain discharge types have been settled without the weight. Without a diagnosis row or an age
// in days the rule does not apply.
std::optional<DcChoice> newborn(const GrouperTables& t, const GroupContext& ctx,
                                std::string_view principal, const Icd10Row* prow,
                                std::optional<std::string_view> hint_mdc,
                                std::optional<std::string_view> hint_pdc) {
  const GroupCase& c = ctx.group_case;
  if (!prow || !c.age_days) return std::nullopt;
  const std::int64_t age_days = *c.age_days;
  const std::string_view mdc = prow->mdc;
  // MDC 15 passes at any age and MDC 25 at none; another two-character MDC passes at 27 days but
  // not at 28. An MDC of any other length is judged by age alone.
  bool newborn_mdc = mdc.size() == 2 ? (mdc == "15" || (age_days < 28 && mdc != "25")) : age_days < 28;
  if (!newborn_mdc) return std::nullopt;
  if (hint_mdc && *hint_mdc != mdc && unrelated_or_allowed(t, ctx, *hint_mdc, hint_pdc))
    return std::nullopt;

  std::string_view d = c.disch_type ? records::trim_white_space(*c.disch_type) : std::string_view("1");
  // From 28 days on the recorded weight is not consulted: 99.0 puts the case in the top band.
  const double kg = age_days >= 28 ? 99.0 : newborn_weight_kg(c);
  auto w = [&](std::string_view dc) { return dcl_weight(t, dc, dcl_alias(t, principal)); };
  auto cw = [&](std::string_view dc) { return code_weight_in_dc(t, dc, principal); };

  std::int64_t cls = 0;
  for (std::size_t i = 0; i < ctx.procedures.size(); ++i) {
    const std::string& p = ctx.procedures[i];
    const ProcRow* row = procedure_row_at(t, ctx, i);
    if (row == nullptr || row->drguse != 1) continue;
    // Looked up under MDC 15 even when the principal's own MDC is another one.
    std::optional<DcChoice> found = dc_by_pdc_lookup(t, ctx, "15", "", p);
    std::int64_t count = 0;
    if (found) {
      if (found->dc == "1510") count = 1;
      else if (found->dc == "1509") count = 2;
      else if (found->dc == "1511") count = 3;
      else if (found->dc == "1512") count = 4;
    }
    // The highest class counts, not the sum or the order of procedures: DCs 1510 and 1511 together
    // give class 3. The DC numbers do not follow the classes, since 1509 ranks above 1510.
    cls = std::max(cls, count);
  }

  // Type 4 belongs here only up to a stay of 5 days; with 6 days it goes on to the weight bands.
  if (d == "8" || d == "9" || (d == "4" && ctx.los <= 5)) {
    if (cls == 0) {
      if (d == "8" || d == "9") return DcChoice{"1555", 0};
      return DcChoice{"1550", std::min<std::int64_t>(w("1550"), 3)};
    }
    if (cls == 1) return DcChoice{"1502", less_one(w("1502"))};
    return DcChoice{"1501", less_one(w("1501"))};
  }
  // A weight on a limit belongs to the higher band: 1.5 kg is band 2 and 2.5 kg is band 3.
  const int band = kg < 1.0 ? 0 : kg < 1.5 ? 1 : kg < 2.5 ? 2 : 3;
  auto make = [](std::string_view dc, std::int64_t level) { return DcChoice{std::string(dc), level}; };
  auto not_negative = [](std::int64_t v) { return v < 0 ? std::int64_t{0} : v; };
  // Classes 3 and 4 ignore the weight. As an example, class 1 at 2.0 kg with a code weight of 3
  // gives 1508 at level 2.
  switch (cls) {
    case 0:
      switch (band) {
        case 0: return make("1551", 0);
        case 1: return make("1552", less_one(w("1552")));
        case 2: return make("1553", not_negative(cw("1553")));
        default: return make("1554", less_one(cw("1554")));
      }
    case 1:
      switch (band) {
        case 0: return make("1504", 9);
        case 1: return make("1506", less_one(w("1506")));
        case 2: return make("1508", less_one(cw("1508")));
        default: return make("1510", less_one(cw("1510")));
      }
    case 2:
      switch (band) {
        case 0: return make("1503", less_one(w("1503")));
        case 1: return make("1505", less_one(w("1505")));
        case 2: return make("1507", less_one(cw("1507")));
        default: return make("1509", not_negative(cw("1509")));
      }
    case 3: return make("1511", 9);
    default: return make("1512", 9);
  }
}

}  // namespace

DcChoice assign_mdc_dc(const GrouperTables& t, const GroupContext& ctx, std::string_view principal,
                       std::optional<std::string_view> hint_mdc,
                       std::optional<std::string_view> hint_pdc, const char** decided_by) {
  const char* ignored;
  // Bound to the caller's pointer or to a local one, so the stages can be written without a null
  // test each time.
  const char*& stage = decided_by ? *decided_by : ignored;
  // The row chosen for the patient's sex serves newborn and the general path; multiple_trauma
  // fetches the principal's row itself, without that choice.
  const Icd10Row* prow = icd_row_for_sex(t, ctx.female, principal, principal_row_of(t, ctx, principal));
  const bool tracheostomy =
      has_procedure(ctx, "311") || has_procedure(ctx, "3121") || has_procedure(ctx, "3129");
  // Set before each rule runs, so that an early return leaves the name of the rule that decided.
  // general_dc_choice gets the address to put its own name there.
  stage = "pre-MDC rules";
  if (auto d = pre_mdc(t, ctx, principal, tracheostomy)) return std::move(*d);
  stage = "multiple trauma";
  if (auto d = multiple_trauma(t, ctx, principal)) return std::move(*d);
  stage = "newborn";
  if (auto d = newborn(t, ctx, principal, prow, hint_mdc, hint_pdc)) return std::move(*d);
  return general_dc_choice(t, ctx, principal, prow, hint_mdc, hint_pdc, &stage);
}

}  // namespace kavrin::grouper
