// Surgical DC selection: DCs derived from the procedures themselves (the
// lead procedure's own MDC, the MDC of a secondary diagnosis, the MOS
// columns, unrelated OR procedures and non-OR procedures with a DC).
#include <algorithm>
#include <array>
#include <tuple>

#include "grouper/complication_level.h"
#include "grouper/internal/rule_common.h"
#include "grouper/internal/rule_tables.h"
#include "grouper/special_rules.h"

namespace kavrin::grouper {

namespace {

// DCs a surgical candidate never takes. The first 18 are the
// is_excluded_dc_b list.
constexpr std::string_view kExcludedDcsData[] = {
    "1801", "1802", "1803", "1804", "1805", "2304", "2305", "2306", "2307", "2501",
    "2502", "2503", "2504", "2601", "2602", "2603", "2604", "2605", "2611", "2612",
    "2613", "2614",
};
// Marks where the shorter list ends: entry 18 is 2605, so 2611 to 2614 are excluded by the full
// list only. A code added at or before 2605 must raise this count too.
constexpr std::size_t kExcludedDcsB = 18;

// DCs for OR procedures unrelated to the principal diagnosis, indexed by OR
// class 1 to 5; an MDC without a row takes kUnrelatedOrDefault.
struct UnrelatedOrRow {
  std::string_view mdc;
  std::array<std::string_view, 5> dcs;
};
// The rows for 23 and 25 repeat their last DC, so OR classes 4 and 5 share it and every row still
// has five entries to index.
constexpr UnrelatedOrRow kUnrelatedOrDcs[] = {
    {"18", {"1801", "1802", "1803", "1804", "1805"}},
    {"23", {"2304", "2305", "2306", "2307", "2307"}},
    {"25", {"2501", "2502", "2503", "2504", "2504"}},
};
constexpr std::array<std::string_view, 5> kUnrelatedOrDefault = {"2601", "2602", "2603", "2604",
                                                                   "2605"};

// Age-split siblings: `from` becomes `to` below `below_years`.
struct AgeRow {
  std::string_view from, to;
  std::int64_t below_years;
};
// No `to` code appears as a `from`, so one lookup settles the DC and the order of the rows does
// not matter.
constexpr AgeRow kAgeTable[] = {
    {"0610", "0612", 15},
    {"0611", "0612", 15},
    {"0810", "0811", 18},
    {"0814", "0815", 18},
};

using rules::kShortStayLimits;

// MDCs and PDCs for which an unrelated OR procedure never decides the DC.
constexpr std::string_view kNoUnrelatedOrMdcs[] = {"15", "19", "20", "22"};
constexpr std::string_view kNoUnrelatedOrPdcs[] = {"14F", "14G", "14H", "14J",
                                                   "14K", "14L", "5A"};

using rules::kOldAgeDays;

// The limit itself still counts as short. A class without a row in kShortStayLimits has no short
// stay, whatever the los.
bool within_short_stay(std::int64_t or_class, std::int64_t los) {
  for (const auto& l : kShortStayLimits) {
    if (l.or_class == or_class) return los <= l.max_los;
  }
  return false;
}

// The MDC text read as a number, as procedure codes are (-1 when not all
// digits or empty).
std::int64_t text_number(std::string_view s) { return rules::code_number(s); }

}  // namespace

const std::span<const std::string_view> kExcludedDcs{kExcludedDcsData};

// An unknown age leaves the DC alone. The limit is exclusive: 0610 becomes 0612 at age 14 and
// stays 0610 at 15. The result views either the caller's text or the static table, so the text
// behind `dc` must outlive it.
std::string_view apply_age_table(std::string_view dc, std::optional<std::int64_t> age_years) {
  if (!age_years) return dc;
  for (const auto& row : kAgeTable) {
    if (row.from == dc && *age_years < row.below_years) return row.to;
  }
  return dc;
}

bool is_excluded_dc(std::string_view dc) { return sorted_codes_contain(kExcludedDcs, dc); }

// Looks at the leading part of the same list, so 2611 to 2614 pass here although is_excluded_dc
// rejects them.
bool is_excluded_dc_b(std::string_view dc) {
  return sorted_codes_contain(kExcludedDcs.first(kExcludedDcsB), dc);
}

// Works in two passes. The first finds the lead procedure only to fix the target MDC; the second
// takes the best DC that any usable procedure has in that MDC, so the DC may come from a procedure
// other than the lead. Gives nothing unless the principal is in mosdx_codes.
std::optional<DcChoice> lead_procedure_dc(const GrouperTables& t, const GroupContext& ctx,
                                          std::string_view principal) {
  const std::int64_t m = case_or_class(t, ctx);
  if (m == 0 || ctx.all_procedures.empty()) return std::nullopt;

  // The lead: highest proclev; then an all-digit code over another; then
  // the greater of two all-digit codes; else the earlier.
  const ProcRow* lead = nullptr;
  for (std::size_t i = 0; i < ctx.all_procedures.size(); ++i) {
    const ProcRow* row = procedure_row_at(t, ctx, i);
    // Only procedures of the case's own OR class can lead, and the lead must name a real MDC,
    // since its mmdc becomes the target of the second pass.
    if (row == nullptr || row->procgr != m || row->drguse != 1 || row->mmdc.empty() ||
        row->mmdc == "--" || row->mmdc == "00") {
      continue;
    }
    if (lead == nullptr || row->proclev > lead->proclev) {
      lead = row;
      continue;
    }
    if (row->proclev < lead->proclev) continue;
    // Reached only on equal proclev. A code with a non-digit never displaces the current lead
    // here, so among such codes the first one stays.
    bool digits = rules::all_digits(row->code), lead_digits = rules::all_digits(lead->code);
    if (digits && !lead_digits) lead = row;
    else if (digits && lead_digits && row->code > lead->code) lead = row;
  }
  if (lead == nullptr) return std::nullopt;
  if (t.mosdx_codes.empty() || !t.mosdx_codes.contains(principal)) return std::nullopt;
  const std::string_view target = lead->mmdc;
  if (target == "--" || target == "00") return std::nullopt;

  std::optional<std::string_view> best_dc;
  std::optional<CandidateKey> best_key;
  for (std::size_t i = 0; i < ctx.all_procedures.size(); ++i) {
    const std::string& p = ctx.all_procedures[i];
    const ProcRow* row = procedure_row_at(t, ctx, i);
    if (row == nullptr || row->drguse != 1) continue;
    // Drops non-OR procedures that have an orptype but no MDC of their own. The OR class is not
    // compared in this pass, so procedures of other classes still compete.
    if (row->procgr <= 0 && row->mmdc == "--" && !row->orptype.empty()) continue;
    if (!procedure_in_mdc(row, target)) continue;
    const std::string* dc = nullptr;
    // A procedure's DC in its own MDC is keyed by the code alone; its DCs in other MDCs are keyed
    // by code and then by MDC.
    if (row->mmdc == target) {
      auto it = t.main_mdc_dc.find(p);
      if (it != t.main_mdc_dc.end()) dc = &it->second;
    } else if (auto it = t.omdc_dc.find(p); it != t.omdc_dc.end()) {
      auto inner = it->second.find(target);
      if (inner != it->second.end()) dc = &inner->second;
    }
    if (dc == nullptr) continue;
    CandidateKey key = dc_candidate_key(t, p, *dc, false);
    if (candidate_key_greater(key, best_key)) {
      best_key = key;
      // This view points into the tables, not into a local string, so it stays valid after the
      // loop.
      best_dc = *dc;
    }
  }
  if (!best_dc) return std::nullopt;

  // The order matters: the age split comes first, then the old-age change from 1004 to 1003, and
  // procedure_dc_rules sees the result of both. The level is read last because it belongs to the
  // final DC.
  std::string_view dc = apply_age_table(*best_dc, ctx.age_years);
  const auto& age_days = rules::case_of(ctx).age_days;
  if (age_days && *age_days >= kOldAgeDays && dc == "1004") dc = "1003";
  std::string adjusted = procedure_dc_rules(t, dc, ctx, principal);
  std::int64_t level = dc_drg_level(t, adjusted, principal);
  return DcChoice{std::move(adjusted), level};
}

// Each procedure of the given OR class is paired with at most one secondary diagnosis from an MDC
// other than case_mdc. The greatest pair across procedures fixes the MDC and PDC, and a second
// pass over the procedures then looks for the best DC within them.
std::optional<SdxDcChoice> sdx_mdc_or_dc(const GrouperTables& t, const GroupContext& ctx,
                                         std::string_view case_mdc, std::int64_t or_class) {
  struct Candidate {
    const ProcRow* proc;
    std::string_view sdx;
    std::string_view mdc, pdc;
    DcChoice choice;
    bool mmdc_flag;
  };
  // The lead candidate across procedures is the greatest by this tuple.
  auto rank = [](const Candidate& c) {
    // Fields compare left to right, so a higher proclev wins before a matching mmdc is considered.
    // An MDC that is not all digits counts as -1 and ranks below any numeric one. On a full tie
    // the earlier procedure stays lead.
    return std::make_tuple(c.proc->proclev, c.mmdc_flag, text_number(c.mdc),
                           text_number(c.proc->mmdc), rules::code_number(c.proc->code), c.sdx);
  };

  std::optional<Candidate> lead;
  for (std::size_t i = 0; i < ctx.all_procedures.size(); ++i) {
    const std::string& p = ctx.all_procedures[i];
    const ProcRow* row = procedure_row_at(t, ctx, i);
    if (row == nullptr || row->drguse != 1 || row->procgr != or_class || row->mmdc == "00") {
      continue;
    }
    std::optional<Candidate> kept;  // the one candidate of this procedure
    for (std::size_t j = 0; j < ctx.sdx.size(); ++j) {
      const std::string& code = ctx.sdx[j];
      const Icd10Row* dx = icd_row_for_sex(t, ctx.female, code, sdx_row_at(t, ctx, j));
      if (dx == nullptr) continue;
      if (dx->mdc == case_mdc || !procedure_in_mdc(row, dx->mdc)) continue;
      auto dc = dc_by_pdc_lookup(t, ctx, dx->mdc, dx->pdc, p);
      // For a woman, procedure 6561 in MDC 09 gets 0909 at level 0 when the lookup merely returned
      // the DC that the MDC and PDC pair maps to. Any other DC found for it is kept.
      if (dc && ctx.female && p == "6561" && dx->mdc == "09" &&
          dc->dc == pair_map_text(t, true, dx->mdc, dx->pdc)) {
        dc = DcChoice{"0909", 0};
      }
      if (!dc || is_excluded_dc(dc->dc)) continue;
      Candidate c{row, code, dx->mdc, dx->pdc, std::move(*dc), row->mmdc == dx->mdc};
      // A matching mmdc wins; between equal flags the greater code, and on
      // an equal code the later candidate.
      if (!kept || (c.mmdc_flag && !kept->mmdc_flag) ||
          (c.mmdc_flag == kept->mmdc_flag && c.sdx >= kept->sdx)) {
        kept = std::move(c);
      }
    }
    if (kept && (!lead || rank(*kept) > rank(*lead))) lead = std::move(kept);
  }
  if (!lead) return std::nullopt;

  const std::string mdc(lead->mdc), pdc(lead->pdc);
  // The DC of the MDC and PDC pair itself is skipped in the second pass, so that a DC specific to
  // a procedure is preferred. It can still be returned through the lead's own choice.
  const std::string pass_over = pair_map_text(t, ctx.female, mdc, pdc);
  std::optional<DcChoice> best;
  std::optional<CandidateKey> best_key;
  for (std::size_t i = 0; i < ctx.all_procedures.size(); ++i) {
    const std::string& p = ctx.all_procedures[i];
    const ProcRow* row = procedure_row_at(t, ctx, i);
    if (row == nullptr || row->drguse != 1 || row->mmdc == "00") continue;
    // Unlike lead_procedure_dc, this keeps a non-OR procedure without an MDC when its orp is C and
    // its orptype is E or N.
    if (row->procgr <= 0 && row->mmdc == "--" && !row->orptype.empty() &&
        !(row->orp == "C" && (row->orptype == "E" || row->orptype == "N"))) {
      continue;
    }
    auto dc = dc_by_pdc_lookup(t, ctx, mdc, pdc, p);
    if (!dc || dc->dc == pass_over || is_excluded_dc(dc->dc)) continue;
    CandidateKey key = dc_candidate_key(t, p, dc->dc, false);
    if (candidate_key_greater(key, best_key)) {
      best_key = key;
      best = std::move(dc);
    }
  }
  // The lead's own choice is used when the second pass finds nothing. The reported diagnosis is
  // the lead's even if another procedure supplied the DC.
  return SdxDcChoice{best ? std::move(*best) : std::move(lead->choice), std::string(lead->sdx),
                     mdc, pdc};
}

// Only the winning procedure's mosdc is read. If it is empty the result is none, and no
// lower-ranked procedure is tried.
std::optional<std::string> mos_procedure_dc(const GrouperTables& t,
                                            std::span<const std::string> procedures,
                                            std::int64_t or_class) {
  const ProcRow* lead = nullptr;
  // A hierarchy of 0 means unranked and counts as 9. Values are negated in the comparison so that
  // the lowest wins: 0, 2 and 1 become -9, -2 and -1, and 1 leads.
  auto hierarchy = [](const ProcRow* r) { return r->moshierar == 0 ? 9 : r->moshierar; };
  for (const auto& p : procedures) {
    const ProcRow* row = procedure_row(t, p);
    if (row == nullptr || row->drguse != 1 || row->procgr != or_class || row->mosproc != 1) {
      continue;
    }
    if (lead == nullptr) {
      lead = row;
      continue;
    }
    // Lowest hierarchy, then highest proclev, then highest code number.
    auto better = std::make_tuple(-hierarchy(row), row->proclev, rules::code_number(row->code)) >
                  std::make_tuple(-hierarchy(lead), lead->proclev, rules::code_number(lead->code));
    if (better) lead = row;
  }
  if (lead == nullptr || lead->mosdc.empty()) return std::nullopt;
  return lead->mosdc.str();
}

bool unrelated_or_allowed(const GrouperTables& t, const GroupContext& ctx, std::string_view mdc,
                          std::optional<std::string_view> pdc) {
  if (std::ranges::find(kNoUnrelatedOrMdcs, mdc) != std::end(kNoUnrelatedOrMdcs)) return false;
  // A principal without a PDC matches no entry and so passes this test.
  if (std::ranges::find(kNoUnrelatedOrPdcs, pdc.value_or("")) != std::end(kNoUnrelatedOrPdcs)) {
    return false;
  }
  const std::int64_t m = case_or_class(t, ctx);
  // Class 3 and above qualify for any stay; a lower class needs a stay within its limit.
  return m >= 3 || within_short_stay(m, ctx.los);
}

std::optional<DcChoice> unrelated_or_dc(const GrouperTables& t, const GroupContext& ctx,
                                        std::string_view principal, std::string_view mdc) {
  if (!unrelated_or_allowed(t, ctx, mdc, pdc_of_code(t, principal))) return std::nullopt;
  // Classes above 5 share the last column. Class 0 must leave before the lookup, because k - 1
  // would otherwise index outside the array.
  const std::int64_t k = std::min<std::int64_t>(case_or_class(t, ctx), 5);
  if (k < 1) return std::nullopt;
  const auto* dcs = &kUnrelatedOrDefault;
  for (const auto& row : kUnrelatedOrDcs) {
    if (row.mdc == mdc) dcs = &row.dcs;
  }
  // For example, class 4 in MDC 23 reads index 3 and gives 2307, while class 2 in an MDC without a
  // row gives 2602.
  std::string_view dc = (*dcs)[static_cast<std::size_t>(k - 1)];
  const DcRow* row = dc_row_of(t, dc);
  // When the DC has a row, its has_levels flag decides alone; dc_levels is consulted only when
  // there is no row.
  if (row ? !row->has_levels : !t.dc_levels.contains(dc)) return std::nullopt;
  return DcChoice{std::string(dc), dc_drg_level(t, dc, principal)};
}

std::optional<DcChoice> unrelated_procedure_dc(const GrouperTables& t, const GroupContext& ctx,
                                               std::string_view mdc, std::string_view pdc,
                                               std::string_view pass_over) {
  std::optional<DcChoice> best;
  std::optional<CandidateKey> best_key;
  for (std::size_t i = 0; i < ctx.all_procedures.size(); ++i) {
    const std::string& p = ctx.all_procedures[i];
    const ProcRow* row = procedure_row_at(t, ctx, i);
    // Keeps only non-OR procedures that have an orptype and do not belong to `mdc`; OR procedures
    // are left out by the procgr test.
    if (row == nullptr || row->drguse != 1 || row->mmdc == "00" || row->procgr > 0 ||
        row->orptype.empty() || procedure_in_mdc(row, mdc)) {
      continue;
    }
    auto dc = dc_by_pdc_lookup(t, ctx, mdc, pdc, p);
    if (!dc || dc->dc == pass_over || is_excluded_dc(dc->dc)) continue;
    CandidateKey key = dc_candidate_key(t, p, dc->dc, false);
    if (candidate_key_greater(key, best_key)) {
      best_key = key;
      best = std::move(dc);
    }
  }
  return best;
}

// Writes the constants above as text entries with fields separated by spaces, such as "0610 0612
// 15" for an age row.
void append_surgical_tables(std::vector<RuleTable>& out) {
  out.push_back(code_list_table("excluded_dcs", kExcludedDcs));
  RuleTable unrelated{"unrelated_or_dcs", {}};
  auto row_text = [](std::string_view mdc, const std::array<std::string_view, 5>& dcs) {
    std::string s(mdc);
    for (auto dc : dcs) (s += ' ') += dc;
    return s;
  };
  for (const auto& row : kUnrelatedOrDcs) unrelated.entries.push_back(row_text(row.mdc, row.dcs));
  // The star entry stands for every MDC without a row of its own.
  unrelated.entries.push_back(row_text("*", kUnrelatedOrDefault));
  out.push_back(std::move(unrelated));
  RuleTable age{"age_table", {}};
  for (const auto& row : kAgeTable) {
    age.entries.push_back(std::string(row.from) + " " + std::string(row.to) + " " +
                          std::to_string(row.below_years));
  }
  out.push_back(std::move(age));
  RuleTable stay{"short_stay_limits", {}};
  for (const auto& l : kShortStayLimits) {
    stay.entries.push_back(std::to_string(l.or_class) + " " + std::to_string(l.max_los));
  }
  out.push_back(std::move(stay));
  out.push_back(code_list_table("no_unrelated_or_mdcs", kNoUnrelatedOrMdcs));
  out.push_back(code_list_table("no_unrelated_or_pdcs", kNoUnrelatedOrPdcs));
}

}  // namespace kavrin::grouper
