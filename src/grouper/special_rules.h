// The grouper's special-case rules: the DC choices that come from the
// procedures rather than from the principal diagnosis (surgical selection,
// procedure-driven and diagnosis-driven adjustments, burns, deliveries).
// Every code list, rank and threshold they use is built into the program.
//
// A rule that returns an optional DC gives none when it does not apply. All
// rules are pure functions of the read-only tables and the case; any number
// of threads may call them at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "grouper/group_context.h"
#include "grouper/grouper_tables.h"
#include "grouper/rule_support.h"

namespace kavrin::grouper {

// ---- Surgical DC selection ----

// The 22 DCs that a surgical candidate may never take (MDCs 18, 23, 25, 26).
bool is_excluded_dc(std::string_view dc);
// The same test without 2611-2614.
bool is_excluded_dc_b(std::string_view dc);

// For a principal code flagged mosdx: the DC of the lead OR procedure's own
// MDC, after the age adjustments and procedure_dc_rules, with its DRG level.
std::optional<DcChoice> lead_procedure_dc(const GrouperTables& t, const GroupContext& ctx,
                                          std::string_view principal);

// The DC taken from a secondary diagnosis in whose MDC an OR procedure of
// class `or_class` is valid, with the secondary code, its MDC and PDC.
struct SdxDcChoice {
  DcChoice choice;
  std::string sdx_code;
  std::string mdc;
  std::string pdc;
};
std::optional<SdxDcChoice> sdx_mdc_or_dc(const GrouperTables& t, const GroupContext& ctx,
                                         std::string_view case_mdc, std::int64_t or_class);

// The mosdc text of the lead MOS procedure of class `or_class`; none when
// there is no such procedure or its mosdc is empty.
std::optional<std::string> mos_procedure_dc(const GrouperTables& t,
                                            std::span<const std::string> procedures,
                                            std::int64_t or_class);

// Whether an OR procedure unrelated to the principal diagnosis may decide
// the DC: never for MDCs 15, 19, 20, 22 and PDCs 14F-14L and 5A; else when
// the highest OR class is 3 or more, or 1 or 2 within its short stay.
bool unrelated_or_allowed(const GrouperTables& t, const GroupContext& ctx, std::string_view mdc,
                          std::optional<std::string_view> pdc);

// The unrelated-OR DC of `mdc` for the highest OR class (capped at 5), when
// that DC has DRGs; level from dc_drg_level.
std::optional<DcChoice> unrelated_or_dc(const GrouperTables& t, const GroupContext& ctx,
                                        std::string_view principal, std::string_view mdc);

// The best DC of a non-OR procedure (procgr 0 or less, with an orptype)
// that is not valid in `mdc`; never `pass_over` and never an excluded DC.
std::optional<DcChoice> unrelated_procedure_dc(const GrouperTables& t, const GroupContext& ctx,
                                               std::string_view mdc, std::string_view pdc,
                                               std::string_view pass_over);

// ---- Procedure-driven DC adjustments ----

// The sibling DC that the procedures, the principal code's PDC or the other
// diagnoses call for; `dc` unchanged when no rule fires. No level.
std::string procedure_dc_rules(const GrouperTables& t, std::string_view dc,
                               const GroupContext& ctx, std::string_view principal);
// The second half of procedure_dc_rules.
std::string procedure_dc_rules_b(const GrouperTables& t, std::string_view dc,
                                 const GroupContext& ctx, std::string_view principal);

// The DC of a burn case (one of 2201, 2202, 2205, 2206, 2207, 2250, 2251,
// 2252): by burn grade, "8622" and the skin procedures.
std::string burn_dc(const GrouperTables& t, const GroupContext& ctx, std::string_view principal);

// Some code of the context's procedure set is in the sorted list.
bool procedure_set_has_listed(const GroupContext& ctx, std::span<const std::string_view> sorted);

// True unless the code's PDC is exactly "13B".
bool pdc_not_13b(const GrouperTables& t, std::string_view code);

// ---- Diagnosis-driven DC adjustments ----

// The last step of a surgical DC choice: sibling DCs by age, principal
// code, other code, secondary codes, discharge type and procedures.
// `other_code` stands in for the principal code where a rule asks for the
// code of an MDC other than `mdc`; `marker` is read only by the eye rule;
// `mdc_pdc` replaces (mdc, pdc) for the 1321 rule. No level.
struct MdcPdc {
  std::string mdc;
  std::string pdc;
};
std::string medical_dc_rules(const GrouperTables& t, const GroupContext& ctx,
                             std::string_view principal, std::string_view mdc,
                             std::string_view pdc, std::string_view dc,
                             std::optional<std::string_view> other_code = std::nullopt,
                             bool marker = false,
                             const std::optional<MdcPdc>& mdc_pdc = std::nullopt);

// ---- Deliveries ----

// The delivery DC of an MDC 14 principal code: 1401, 1402, 1407, 1408 or
// 1450 (level 0), 2652 for inconsistent delivery coding (level 9), or none.
std::optional<DcChoice> delivery_dc(const GrouperTables& t, const GroupContext& ctx,
                                    std::string_view principal);

// Some code of `codes`, stripped, is a delivery outcome code (O80-O84, Z37).
bool has_delivery_outcome_code(std::span<const std::string> codes);

// The code is one of the six tubal procedures.
bool is_tubal_procedure(std::string_view code);
// Some procedure of the list is in the delivery procedure lists D1 / D2.
bool has_listed_procedure_b(std::span<const std::string> procedures);
bool has_listed_procedure_c(std::span<const std::string> procedures);

}  // namespace kavrin::grouper
