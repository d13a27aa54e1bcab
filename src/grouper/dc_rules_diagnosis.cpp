// Diagnosis-driven DC adjustments: the last step of a surgical DC choice,
// replacing the DC by a sibling because of the patient's age, the principal
// code, the code that stands in for it, the secondary codes, the discharge
// type and the procedures.
#include <algorithm>

#include "grouper/internal/rule_common.h"
#include "grouper/internal/rule_tables.h"
#include "grouper/special_rules.h"

namespace kavrin::grouper {

namespace {

using Codes = std::span<const std::string_view>;

// DC 0607 to 0632.
constexpr std::string_view kA1[] = {
    "C181", "K352", "K383",
};
// DC 0301 to 0321.
constexpr std::string_view kA2[] = {
    "2755", "2756", "2757", "2759", "294", "8670", "8671", "8672", "8673", "8674",
    "8675",
};
// DC 0522 to 0521.
constexpr std::string_view kA3[] = {
    "I110", "I130", "I132", "I230", "I231", "I232", "I233", "I234", "I235", "I236",
    "I238", "I240", "I241", "I248", "I249", "I269", "I300", "I301", "I308", "I309",
    "I312", "I320", "I321", "I328", "I330", "I339", "I38", "I394", "I398", "I400",
    "I401", "I408", "I409", "I410", "I411", "I412", "I418", "I420", "I422", "I424",
    "I425", "I426", "I427", "I428", "I429", "I430", "I431", "I432", "I438", "I460",
    "I461", "I469", "I472", "I500", "I501", "I509", "I510", "I511", "I512", "I513",
    "I518", "I970", "I971", "R570", "R579",
};
// DC 0619 (in the list) or 0621 (not).
constexpr std::string_view kA4[] = {
    "C150", "C151", "C152", "C153", "C154", "C155", "C158", "C159", "C160", "C161",
    "C162", "C163", "C164", "C165", "C166", "C168", "C169", "C170", "C171", "C172",
    "C173", "C178", "C179", "C180", "C181", "C182", "C183", "C184", "C185", "C186",
    "C187", "C188", "C189", "C19", "C20", "C210", "C211", "C212", "C218", "C260",
    "C268", "C269", "C451", "C481", "C482", "C488", "C762", "C784", "C785", "C786",
    "C788", "D001", "D002", "D010", "D011", "D012", "D013", "D014", "D017", "D019",
    "D371", "D372", "D373", "D374", "D375", "D377", "D379", "D483", "D484", "I850",
    "I8640", "K221", "K226", "K250", "K251", "K252", "K253", "K254", "K255", "K256",
    "K257", "K259", "K260", "K261", "K262", "K263", "K264", "K265", "K266", "K267",
    "K269", "K270", "K271", "K272", "K273", "K274", "K275", "K276", "K277", "K279",
    "K280", "K281", "K282", "K283", "K284", "K285", "K286", "K287", "K289", "K290",
    "K311", "K315", "K500", "K501", "K508", "K509", "K510", "K512", "K513", "K514",
    "K515", "K518", "K519", "K560", "K561", "K562", "K563", "K564", "K565", "K566",
    "K567", "K625", "K650", "K6500", "K6501", "K658", "K659", "K670", "K673", "K678",
    "K920", "K921", "K922", "K923", "Q430",
};
// DC 0101 (in the list) or 0102 (not).
constexpr std::string_view kA5[] = {
    "F072", "G913", "S020", "S0200", "S0201", "S021", "S0210", "S0211", "S027", "S0270",
    "S0271", "S028", "S0280", "S0281", "S029", "S0290", "S0291", "S040", "S060", "S0600",
    "S0601", "S061", "S0610", "S0611", "S062", "S0620", "S0621", "S063", "S0630", "S0631",
    "S064", "S0640", "S0641", "S065", "S0650", "S0651", "S066", "S0660", "S0661", "S067",
    "S0670", "S0671", "S068", "S0680", "S0681", "S069", "S0690", "S0691", "S099", "T020",
    "T0200", "T0201", "T060",
};
// DC 0906 to 0905.
constexpr std::string_view kA6[] = {
    "L030", "L031", "L032", "L033", "L038", "L039", "L088", "L891", "L892", "L893",
    "L97", "L984",
};
// The principal codes that let the 02 DCs become 0203.
constexpr std::string_view kA7[] = {
    "S023", "S052", "S054", "S055", "S056", "S057",
};

using rules::kOldAgeDays;
using rules::one_of;

// A missing code is in no list. The lists must stay in text order for sorted_codes_contain, which
// puts "294" after "2759".
bool in(Codes list, std::optional<std::string_view> code) {
  return code && sorted_codes_contain(list, *code);
}

}  // namespace

// Works in three passes: swaps by age and diagnosis, then procedure_dc_rules, then swaps on what
// that returned. Later tests see the DC as already rewritten, so moving a line can change the
// outcome.
std::string medical_dc_rules(const GrouperTables& t, const GroupContext& ctx,
                             std::string_view principal, std::string_view mdc,
                             std::string_view pdc, std::string_view dc_in,
                             std::optional<std::string_view> other_code, bool marker,
                             const std::optional<MdcPdc>& mdc_pdc) {
  const auto& procs = ctx.all_procedures;
  auto any_proc = [&](Codes list) {
    return std::any_of(procs.begin(), procs.end(),
                       [&](const std::string& p) { return sorted_codes_contain(list, p); });
  };
  // The code a rule of MDC `m` reads: the principal code when the case is
  // of that MDC, else the other code.
  auto code_for = [&](std::string_view m) -> std::optional<std::string_view> {
    // For code_for("06"), a case of MDC "06" yields its principal code; a case of another MDC
    // yields other_code, which may be missing.
    if (mdc.size() == 2 && mdc == m) return principal;
    return other_code;
  };

  std::string dc(apply_age_table(dc_in, ctx.age_years));
  const auto& age_days = rules::case_of(ctx).age_days;
  // Tests the DC after the age table, so a 1004 produced by that table moves to 1003 too.
  if (age_days && *age_days >= kOldAgeDays && dc == "1004") dc = "1003";

  if (dc.size() == 4) {
    if (dc == "0607" && (in(kA1, principal) || in(kA1, other_code))) dc = "0632";
    // kE1 in procedure_dc_rules_b repeats this swap with four more codes, so a change to one list
    // has to be weighed against the other.
    if (dc == "0301" && any_proc(kA2)) dc = "0321";
    // Has to precede procedure_dc_rules: its PDC 5A rules turn 0522 into 0527, 0529 or 0526 but do
    // not list 0521, so a case moved here is out of their reach.
    if (dc == "0522" && (in(kA3, principal) ||
                         std::any_of(ctx.sdx.begin(), ctx.sdx.end(), [](const std::string& s) {
                           return sorted_codes_contain(kA3, s);
                         }))) {
      dc = "0521";
    }
  }

  // When the DC came from another code, the procedure rules read the PDC of that code instead of
  // the principal's.
  const std::string_view passed = other_code ? *other_code : principal;
  dc = procedure_dc_rules(t, dc, ctx, passed);
  // The swaps below compare with four-character DCs, so another length is returned as it is.
  if (dc.size() != 4) return dc;

  if (dc == "0619" || dc == "0621") {
    // Works in both directions: the code alone decides between the two DCs, whichever came in.
    // Without a code to read, the DC stays.
    if (auto code = code_for("06")) dc = in(kA4, code) ? "0619" : "0621";
  }
  if (dc == "0809" && has_procedure_8622(procs)) dc = "0829";
  // Discharge type 4 keeps 0553; otherwise a listed code among the other diagnoses moves it to
  // 0552.
  if (dc == "0553" && rules::discharge_type(rules::case_of(ctx)) != "4" &&
      has_listed_secondary_code(other_diagnosis_set(ctx, passed))) {
    dc = "0552";
  }
  if (dc == "0108" || dc == "0109") {
    // Unlike the 0619 and 0621 pair, a missing code does not keep the DC here: it gives 0109, and
    // in the next test 0102.
    auto code = code_for("01");
    bool bleed = code && (rules::begins_with_any(*code, {"I60", "I61", "I62"}) || *code == "I688");
    dc = bleed ? "0108" : "0109";
  }
  if (dc == "0101" || dc == "0102") dc = in(kA5, code_for("01")) ? "0101" : "0102";
  if (dc == "0906" && in(kA6, code_for("09"))) dc = "0905";
  if (dc == "1321") {
    // The procedures are looked up again under the MDC and PDC that produced the DC: those of the
    // secondary diagnosis when given, else the principal's. One procedure leading to 1305 is
    // enough.
    std::string_view m = mdc_pdc ? std::string_view(mdc_pdc->mdc) : mdc;
    std::string_view p = mdc_pdc ? std::string_view(mdc_pdc->pdc) : pdc;
    for (const auto& proc : procs) {
      auto found = dc_by_pdc_lookup(t, ctx, m, p, proc);
      if (found && found->dc == "1305") {
        dc = "1305";
        break;
      }
    }
  }
  if (dc == "0207") {
    // This lookup uses the case's own mdc and pdc even when mdc_pdc is given.
    for (const auto& proc : procs) {
      auto found = dc_by_pdc_lookup(t, ctx, mdc, pdc, proc);
      if (found && found->dc == "0205") {
        dc = "0205";
        break;
      }
    }
  }
  // Stands last so that it also catches a 0205 set just above. It needs a listed procedure and
  // either the marker, which speaks for a secondary code, or a principal code from kA7. For
  // example, 0207 with principal S052 and a listed procedure ends as 0203.
  if (one_of(dc, {"0205", "0206", "0207", "0208", "0211", "0212", "0213"}) &&
      (marker || in(kA7, principal)) && any_proc(kListedProceduresA)) {
    dc = "0203";
  }
  return dc;
}

// Hands the lists out under short names without the k prefix; a new list has to be added here to
// appear among the rule tables.
void append_diagnosis_tables(std::vector<RuleTable>& out) {
  out.push_back(code_list_table("A1", kA1));
  out.push_back(code_list_table("A2", kA2));
  out.push_back(code_list_table("A3", kA3));
  out.push_back(code_list_table("A4", kA4));
  out.push_back(code_list_table("A5", kA5));
  out.push_back(code_list_table("A6", kA6));
  out.push_back(code_list_table("A7", kA7));
}

}  // namespace kavrin::grouper
