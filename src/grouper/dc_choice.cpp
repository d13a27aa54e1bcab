// The general path of the DC assignment (see internal/general_path.h).
#include <algorithm>
#include <limits>
#include <string>

#include "grouper/compact_tables.h"
#include "grouper/complication_level.h"
#include "grouper/internal/code_order.h"
#include "grouper/internal/dc_lists.h"
#include "grouper/internal/general_path.h"
#include "grouper/rule_support.h"
#include "grouper/special_rules.h"
#include "records/unicode_text.h"

namespace kavrin::grouper {
namespace {

using namespace dc_lists;

// Equal to the days an age of 40 gives in age_point (40 * 365 = 14600), so a case with neither age
// field is looked up as if it were 40 years old.
constexpr std::int64_t kNoAgeDays = 14600;

template <const auto& List, class Codes>
bool any_listed(const Codes& codes) {
  for (const auto& c : codes)
    if (listed<List>(c)) return true;
  return false;
}

bool contains_code(const std::vector<std::string>& codes, std::string_view code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The age in days that selects the dc_age entry.
std::int64_t age_point(const GrouperTables& t, const GroupCase& c) {
  // Age in days wins over age in years; the default stays when both are missing.
  std::int64_t days = kNoAgeDays;
  if (c.age_days) {
    days = *c.age_days;
  } else if (c.age && __builtin_mul_overflow(*c.age, 365, &days)) {
    // The product overflowed, so days holds a wrapped value; it is replaced by the extreme of the
    // same sign, which keeps the comparisons below in order.
    days = *c.age < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  const std::vector<std::int64_t>& points = t.age_points;
  if (points.empty()) return days;
  std::size_t index = 0;
  // Keeps the last point not above days, which is the closest one as long as age_points ascends.
  // When days lies below them all, index stays 0 and the first point is used.
  for (std::size_t i = 0; i < points.size(); ++i)
    if (points[i] <= days) index = i;
  // From 28 days on, a point below 28 is passed over while a later one exists. With points 0, 7
  // and 29, an age of 28 days first lands on 7 and is then moved up to 29.
  if (days > 27)
    while (index + 1 < points.size() && points[index] < 28) ++index;
  return points[index];
}

// Tries three sources from the most to the least specific: the dc_age entry for code, age and sex,
// then dc_medical, then the DC of the code's MDC and PDC. The first two bring their own level
// digit; the third derives it with dc_drg_level. A principal found in none of them yields an empty
// DC with level 0.
DcChoice medical_choice(const GrouperTables& t, const GroupContext& ctx, std::string_view principal) {
  const GroupCase& c = ctx.group_case;
  if (auto e = dc_age_entry(t, principal, age_point(t, c), ctx.female ? "F" : "M"))
    return DcChoice{e->dc, e->digit};
  if (auto m = t.dc_medical.find(principal); m != t.dc_medical.end())
    return DcChoice{m->second.dc, m->second.digit};
  const Icd10Row* row = nullptr;
  // The general row comes first here and the female row fills in when it is missing, the reverse
  // of the preference in icd_row_for_sex.
  if (auto it = t.icd10_rows.find(principal); it != t.icd10_rows.end())
    row = &it->second;
  else if (auto f = t.icd10_rows_female.find(principal); f != t.icd10_rows_female.end())
    row = &f->second;
  if (row) {
    if (const std::string* dc = code_pair_lookup(t.rep_dc, row->mdc, row->pdc))
      return DcChoice{*dc, dc_drg_level(t, *dc, principal)};
  }
  return DcChoice{};
}

// The built-in adjustments of the medical DC; each keeps the level.
void adjust_medical(const GrouperTables& t, const GroupContext& ctx, std::string_view principal,
                    std::string& dc) {
  const GroupCase& c = ctx.group_case;
  // A missing discharge type counts as "1". Trimming lets a padded " 4" still match the "4" tested
  // below.
  std::string_view discharge = c.disch_type ? records::trim_white_space(*c.disch_type) : "1";
  auto others = [&] { return other_diagnosis_set(ctx, principal); };
  // Runs for every case: the DC tests compare inline.
  auto is = [&](std::string_view d) { return code_equal(dc, d); };
  // The tests run from top to bottom on the DC as rewritten so far, so their order matters. The
  // cheap DC comparison stands first, so the set of other diagnoses is built just for the DCs that
  // need it.
  if (is("0553") && discharge != "4" && any_listed<kMI>(others())) dc = "0552";
  if (is("0551") && any_listed<kMI>(others())) dc = "0550";
  if (is("0252") && ctx.age_years && *ctx.age_years > 54) dc = "0251";
  if (listed<kMB>(dc)) dc = burn_dc(t, ctx, principal);
  // The smallest letter from B to E found on the principal and the secondary codes selects the DC,
  // with E as the start value. For example, a principal with E and a secondary code with C give C,
  // whatever the order of the codes.
  if (is("2550") || is("2551") || is("2552") || is("2553")) {
    char letter = 'E';
    auto consider = [&](std::string_view code) {
      auto it = t.icd10_rows.find(code);
      char found = 0;
      // Only a one-character hiv_ax in the range counts. B485 stands for D just when its row is
      // missing or has an empty hiv_ax, so a table value takes precedence.
      if (it != t.icd10_rows.end() && it->second.hiv_ax.size() == 1 &&
          it->second.hiv_ax[0] >= 'B' && it->second.hiv_ax[0] <= 'E')
        found = it->second.hiv_ax[0];
      else if ((it == t.icd10_rows.end() || it->second.hiv_ax.empty()) && code == "B485")
        found = 'D';
      if (found && found < letter) letter = found;
    };
    consider(principal);
    for (const std::string& s : ctx.sdx) consider(s);
    // The view needs its explicit length of 1, because letter is a single char without a
    // terminator.
    dc = std::string(pair_value(kMH, std::string_view(&letter, 1)).value_or("2553"));
  }
  if ((is("1856") || is("1857")) && (listed<kMS>(principal) || any_listed<kMS>(others())))
    dc = "1870";
  if ((is("1452") || is("1459") || is("1460")) && contains_code(ctx.sdx, "Z390") &&
      pdc_of_code(t, principal) == "14B")
    dc = "1451";
  if (auto to = pair_value(kMP, dc); to && any_listed<kMQ>(ctx.procedures)) dc = std::string(*to);
  if (is("2350") && any_listed<kMG>(ctx.sdx)) dc = "2355";
}

// The best surgical choice so far. procedure and key are filled when it comes from the procedure
// loop; the later steps leave them empty, so code after the loop must not count on them.
struct Candidate {
  std::string dc;
  std::string procedure;
  CandidateKey key;
  // Set when the candidate came from a secondary diagnosis.
  std::optional<SdxDcChoice> from_sdx;
};

}  // namespace

// Walks the steps in order and returns at the first that decides. Row-dependent tests fail quietly
// without a principal_row, since mdc and pdc are then empty. decided_by must not be null.
DcChoice general_dc_choice(const GrouperTables& t, const GroupContext& ctx,
                           std::string_view principal, const Icd10Row* principal_row,
                           std::optional<std::string_view> hint_mdc,
                           std::optional<std::string_view> hint_pdc, const char** decided_by) {
  // An alias of the caller's pointer: each step writes its label before it decides, so after a
  // return the caller sees the label of the deciding step.
  const char*& stage = *decided_by;
  const GroupCase& c = ctx.group_case;
  // Every return of this function passes through here, so transfer_dc_swap gets the last word on
  // DC and level.
  auto result = [&](std::string_view dc, std::int64_t level) {
    return transfer_dc_swap(t, DcChoice{std::string(dc), level}, c, principal);
  };
  auto code_levelled = [&](std::string_view dc) { return result(dc, code_level_in_dc(t, dc, principal)); };

  // 1-2. The medical choice and its adjustments.
  DcChoice medical = medical_choice(t, ctx, principal);
  // Worked out early because the candidate loop compares against the adjusted DC and two later
  // exits return it. The level stays the one found before the adjustment.
  adjust_medical(t, ctx, principal, medical.dc);

  // 3. Chemotherapy and radiotherapy.
  stage = "chemotherapy and radiotherapy";
  const bool chemo = contains_code(ctx.procedures, "9925") && contains_code(ctx.sdx, "Z511");
  const bool radio = any_listed<kRT>(ctx.procedures) && contains_code(ctx.sdx, "Z510");
  if (chemo || radio) {
    if (auto it = t.icd10_rows.find(principal); it != t.icd10_rows.end()) {
      const std::string_view m = it->second.mdc;
      const std::string_view p = it->second.pdc;
      std::optional<std::string_view> dc;
      // With both treatments kRA is tried first, then kRB, then the general fallback. Radiotherapy
      // alone has no fallback, so a PDC missing from kRB leaves dc empty and the case goes on to
      // the delivery rule.
      if (chemo && radio) {
        dc = pair_value(kRA, p);
        if (!dc) dc = pair_value(kRB, p);
        if (!dc) dc = fallback_dc_for_pdc(m, p);
      } else if (radio) {
        dc = pair_value(kRB, p);
      } else {
        dc = fallback_dc_for_pdc(m, p);
      }
      if (dc) {
        // 1757 turns into 1756 when one of the procedures with drguse 1 would lead to 1759 under
        // the principal's MDC and PDC; the first such procedure settles it.
        if (*dc == "1757") {
          for (const std::string& proc : ctx.procedures) {
            const ProcRow* row = procedure_row(t, proc);
            if (!row || row->drguse != 1) continue;
            std::optional<DcChoice> found = dc_by_pdc_lookup(t, ctx, m, p, proc);
            if (found && found->dc == "1759") {
              dc = "1756";
              break;
            }
          }
        }
        return code_levelled(*dc);
      }
    }
  }

  // 4. Delivery.
  stage = "delivery rule";
  std::optional<DcChoice> delivery = delivery_dc(t, ctx, principal);
  // With a hint of MDC 14 the rule is tried again on the case's first diagnosis of type 1. Only
  // its error answer 2652 is kept; a regular delivery DC found this way is dropped.
  if (!delivery && hint_mdc && *hint_mdc == "14") {
    std::string own;
    for (const GroupDiagnosis& d : c.diagnoses)
      if (d.dtype == 1) {
        own = strip_code(d.code);
        break;
      }
    delivery = delivery_dc(t, ctx, own);
    if (delivery && delivery->dc != "2652") delivery.reset();
  }
  if (delivery) return result(delivery->dc, delivery->level);

  // 5. The principal PDC rule; nothing surgical without procedures.
  stage = "principal PDC 7A rule";
  // Just the first secondary code is looked at: I982 in second place has no effect.
  if (principal_row && principal_row->pdc == "7A" && !ctx.sdx.empty() && ctx.sdx.front().size() == 4) {
    if (ctx.sdx.front() == "I982") return code_levelled("0660");
    if (ctx.sdx.front() == "I983") return code_levelled("0651");
  }
  stage = "medical DC";
  if (ctx.all_procedures.empty()) return result(medical.dc, medical.level);

  // 6-7.
  stage = "0905 rule";
  const std::string_view mdc = principal_row ? principal_row->mdc.view() : std::string_view();
  const std::string_view pdc = principal_row ? principal_row->pdc.view() : std::string_view();
  if (has_procedure_8622(ctx.all_procedures) && mdc == "09" &&
      ((principal.size() >= 3 && (principal.substr(0, 3) == "L03" || principal.substr(0, 3) == "L97")) ||
       principal == "L891" || principal == "L892" || principal == "L893"))
    return code_levelled("0905");

  // 8-9. The surgical candidate.
  const std::string pair_text = pair_map_text(t, ctx.female, mdc, pdc);
  std::vector<std::string> diagnosis_codes;
  std::optional<Candidate> candidate;
  for (std::size_t i = 0; i < ctx.all_procedures.size(); ++i) {
    const std::string& proc = ctx.all_procedures[i];
    const ProcRow* row = procedure_row_at(t, ctx, i);
    if (!row || row->drguse != 1 || row->mmdc == "00") continue;
    // A procedure of class below 1 that has an orptype must belong to the principal's MDC to
    // count.
    if (row->procgr < 1 && !row->orptype.empty() && !procedure_in_mdc(row, mdc)) continue;
    std::optional<DcChoice> found = dc_by_pdc_lookup(t, ctx, mdc, pdc, proc);
    if (!found) continue;
    const std::string& dc = found->dc;
    if (dc == pair_text || listed<kSX>(dc) ||
        (row->procgr < 1 && row->orptype.empty() && dc == medical.dc))
      continue;
    // A 1404 candidate of PDC 14B or 14C is dropped when the diagnoses hold a delivery outcome
    // code. The code list is built on first need and reused for later procedures.
    if (dc == "1404" && (pdc == "14B" || pdc == "14C")) {
      if (diagnosis_codes.empty())
        for (const GroupDiagnosis& d : c.diagnoses) diagnosis_codes.push_back(d.code);
      if (has_delivery_outcome_code(diagnosis_codes)) continue;
    }
    CandidateKey key = dc_candidate_key(t, proc, dc, false);
    // The comparison is strict, so of two procedures with equal keys the earlier one stays.
    if (!candidate || candidate_key_greater(key, candidate->key))
      candidate = Candidate{dc, proc, key, std::nullopt};
  }

  // 10.
  stage = "0203 rule";
  if (mdc == "02" && listed<kSF>(principal) && has_listed_procedure_a(ctx.all_procedures) &&
      (!candidate || is_excluded_dc(candidate->dc)))
    return code_levelled("0203");

  // 11. The surgical decision.
  const std::int64_t cls = case_or_class(t, ctx);
  // Class 3 and above is surgical at any length of stay, class 1 up to 4 days and class 2 up to 5.
  // A class 2 case of 5 days is surgical, one of 6 days is not.
  const bool surgical = cls >= 3 || (cls == 1 && ctx.los <= 4) || (cls == 2 && ctx.los <= 5);
  const std::string_view m2 = hint_mdc ? *hint_mdc : std::string_view(mdc);
  const std::string_view p2 = hint_pdc ? *hint_pdc : std::string_view(pdc);
  const bool eligible = !listed<kSM>(m2) && !listed<kPX>(p2);
  // Set when the hint names another MDC than the principal's row and the candidate's procedure
  // class differs from the case's class. It makes the steps below try other sources before the
  // candidate is accepted.
  bool x = false;
  if (candidate && hint_mdc && *hint_mdc != mdc && surgical && eligible) {
    const ProcRow* row = procedure_row(t, candidate->procedure);
    x = (row ? row->procgr : 0) != cls;
  }
  // Evaluated anew at each call, because step 2 can replace the candidate.
  auto excluded = [&] { return candidate && is_excluded_dc(candidate->dc); };

  bool from_unrelated = false;
  int step = (candidate && !excluded()) ? (x ? 2 : 3) : (eligible && surgical ? 2 : 3);
  // Each case moves to a higher step or returns, so the loop runs through a step at most once and
  // ends in the default case.
  while (true) {
    switch (step) {
      case 2: {
        stage = "lead procedure of a mosdx principal";
        if (std::optional<DcChoice> lead = lead_procedure_dc(t, ctx, principal))
          return result(lead->dc, lead->level);
        if (std::optional<SdxDcChoice> s = sdx_mdc_or_dc(t, ctx, mdc, cls)) {
          // Braced members are initialised from left to right, so the DC is copied before s is
          // moved from.
          candidate = Candidate{s->choice.dc, {}, {}, std::move(*s)};
          x = false;
        }
        step = 3;
        break;
      }
      case 3:
        if (!candidate)
          step = eligible && surgical ? 4 : 6;
        else if (excluded())
          step = eligible && surgical ? 4 : 5;
        else
          step = x ? 4 : 5;
        break;
      case 4:
        stage = "MOS procedure";
        if (std::optional<std::string> mos = mos_procedure_dc(t, ctx.all_procedures, cls))
          return result(*mos, dc_drg_level(t, *mos, principal));
        step = candidate ? 5 : 6;
        break;
      case 5:
        // A candidate exists here, since steps 3 and 4 come to 5 only with one. One that
        // is_excluded_dc_b rejects, or that x still marks, goes on to the unrelated procedures.
        step = is_excluded_dc_b(candidate->dc) || x ? 6 : 7;
        break;
      case 6: {
        stage = "unrelated OR procedure";
        if (std::optional<DcChoice> u = unrelated_or_dc(t, ctx, principal, m2))
          return result(u->dc, u->level);
        // The rejected candidate must go: otherwise the last step would return its DC instead of
        // the medical one when no replacement is found.
        candidate.reset();
        if (std::optional<DcChoice> p = unrelated_procedure_dc(t, ctx, mdc, pdc, pair_text)) {
          candidate = Candidate{p->dc, {}, {}, std::nullopt};
          from_unrelated = true;
        }
        step = 7;
        break;
      }
      default: {
        if (!candidate) {
          stage = "medical DC";
          return result(medical.dc, medical.level);
        }
        stage = candidate->from_sdx ? "surgical DC of a secondary diagnosis's MDC"
                : from_unrelated    ? "non-OR procedure outside the MDC"
                                    : "surgical DC of the procedures";
        std::string dc;
        // A DC from a secondary diagnosis is adjusted with that diagnosis's code, MDC and PDC
        // beside the principal's, so the rules can read the code that produced it.
        if (candidate->from_sdx) {
          const SdxDcChoice& s = *candidate->from_sdx;
          dc = medical_dc_rules(t, ctx, principal, mdc, pdc, candidate->dc, s.sdx_code,
                                s.mdc == "02" && listed<kSF>(s.sdx_code), MdcPdc{s.mdc, s.pdc});
        } else {
          dc = medical_dc_rules(t, ctx, principal, mdc, pdc, candidate->dc);
        }
        return code_levelled(dc);
      }
    }
  }
}

}  // namespace kavrin::grouper
