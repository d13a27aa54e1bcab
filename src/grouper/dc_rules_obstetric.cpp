// The delivery DC of a pregnancy admission: from the delivery codes among
// the diagnoses and the delivery procedures.
#include <algorithm>

#include "grouper/internal/rule_common.h"
#include "grouper/internal/rule_tables.h"
#include "grouper/special_rules.h"

namespace kavrin::grouper {

namespace {

using Codes = std::span<const std::string_view>;

// Read both ways in delivery_dc: one of these procedures without a caesarean diagnosis is a
// contradiction, and with one it gives 1401.
constexpr std::string_view kCaesareanProcedures[] = {
    "740", "741", "742", "744", "7499",
};
constexpr std::string_view kTubalProcedures[] = {
    "6621", "6622", "6629", "6631", "6632", "6639",
};
// Vaginal delivery procedures (1402).
constexpr std::string_view kD1[] = {
    "4871", "4879", "4979", "544", "5682", "5689", "5781", "5784", "5785", "5788",
    "5789", "5841", "5843", "5844", "5849", "6551", "6552", "6553", "6554", "6561",
    "6562", "664", "6651", "6652", "6663", "6669", "6692", "6697", "680", "6829",
    "6839", "6849", "689", "6923", "6929", "6941", "6949", "7072", "7073", "7074",
    "7075", "7077", "7078", "7079", "7550", "7551", "7552", "7561", "7593",
};
// Other obstetric procedures (1408).
constexpr std::string_view kD2[] = {
    "7029", "7111", "7122", "7123", "7129", "720", "721", "7221", "7229", "7231",
    "7239", "724", "7251", "7252", "7253", "7254", "7271", "7279", "7321", "7322",
    "733", "738", "7392", "751", "752", "7531", "7533", "7537", "754", "7562",
    "757", "7591", "7592", "7594",
};
// Holds codes without the dot, in text order. Besides the O80 to O84 group it includes Z37 codes,
// which delivery_code below does not accept.
constexpr std::string_view kDeliveryOutcomeCodes[] = {
    "O800", "O801", "O808", "O809", "O810", "O811", "O812", "O813", "O814", "O815",
    "O820", "O821", "O822", "O828", "O829", "O830", "O831", "O832", "O833", "O834",
    "O838", "O839", "O840", "O841", "O842", "O848", "O849", "Z370", "Z371", "Z372",
    "Z373", "Z374", "Z375", "Z376", "Z377", "Z379",
};

// PDCs of pregnancies without delivery: a delivery code among the secondary
// codes is inconsistent.
constexpr std::string_view kNoDeliveryPdcs[] = {"14D", "14E", "14G", "14H", "14J", "14K", "14L"};

using rules::kShortStayLimits;

// Level of the delivery DCs, and of the error DC 2652.
constexpr std::int64_t kDeliveryLevel = 0;
constexpr std::int64_t kErrorLevel = 9;

// Returned for records that contradict themselves. It is a real answer, so the caller stops there,
// while nullopt lets the other DC steps go on.
DcChoice inconsistent() { return DcChoice{"2652", kErrorLevel}; }
DcChoice delivery(std::string_view dc) { return DcChoice{std::string(dc), kDeliveryLevel}; }

bool any_in(std::span<const std::string> procedures, Codes list) {
  return std::any_of(procedures.begin(), procedures.end(),
                     [&](const std::string& p) { return sorted_codes_contain(list, p); });
}

// A prefix test, so longer codes of the group match as well, O842 included.
bool delivery_code(std::string_view code) {
  return rules::begins_with_any(code, {"O80", "O81", "O82", "O83", "O84"});
}

}  // namespace

bool has_delivery_outcome_code(std::span<const std::string> codes) {
  return std::any_of(codes.begin(), codes.end(), [](const std::string& c) {
    // Callers may pass codes as recorded; they are stripped here to match the list.
    return sorted_codes_contain(kDeliveryOutcomeCodes, strip_code(c));
  });
}

bool is_tubal_procedure(std::string_view code) {
  return sorted_codes_contain(kTubalProcedures, code);
}

bool has_listed_procedure_b(std::span<const std::string> procedures) {
  return any_in(procedures, kD1);
}

bool has_listed_procedure_c(std::span<const std::string> procedures) {
  return any_in(procedures, kD2);
}

// First checks that codes and procedures agree, then picks the DC by the procedures in falling
// precedence. nullopt means that the rule does not apply: no MDC 14 principal, no sign of a
// delivery, or another procedure that should lead the grouping.
std::optional<DcChoice> delivery_dc(const GrouperTables& t, const GroupContext& ctx,
                                    std::string_view principal) {
  const Icd10Row* row = principal_row_of(t, ctx, principal);
  if (row == nullptr || row->mdc != "14") return std::nullopt;
  const std::string_view pdc = row->pdc;

  // The principal and the secondary codes are searched together. The views point into the caller's
  // data and are used within this call.
  std::vector<std::string_view> codes{principal};
  codes.insert(codes.end(), ctx.sdx.begin(), ctx.sdx.end());
  auto some_code = [&](auto pred) { return std::any_of(codes.begin(), codes.end(), pred); };
  // O842 belongs to the caesarean side although the rest of O84 counts as vaginal. A case with
  // both O800 and O821 sets both flags.
  const bool caesarean = some_code([](std::string_view c) {
    return rules::begins_with_any(c, {"O82"}) || c == "O842";
  });
  const bool vaginal = some_code([](std::string_view c) {
    return rules::begins_with_any(c, {"O80", "O81", "O83"}) ||
           (rules::begins_with_any(c, {"O84"}) && c != "O842");
  });
  const auto& procs = ctx.procedures;

  if (!caesarean) {
    // Comes before the nullopt below, so a caesarean procedure without any delivery code is
    // reported as 2652 and not passed over.
    if (any_in(procs, kCaesareanProcedures)) return inconsistent();
    if (!vaginal && !some_code([](std::string_view c) { return rules::begins_with_any(c, {"Z37"}); })) {
      return std::nullopt;
    }
  }

  // The admission's own principal diagnosis is a delivery while another
  // pregnancy code is coded beside it.
  if (auto own = rules::own_principal_raw(rules::case_of(ctx))) {
    // The recorded principal can differ from the principal argument, so it is tested on its own. A
    // repeat of the same code among the secondary codes is no conflict; a different one of MDC 14
    // is.
    std::string own_code = strip_code(*own);
    if (delivery_code(own_code)) {
      for (const auto& s : ctx.sdx) {
        if (s == own_code) continue;
        const Icd10Row* sr = rules::icd_row(t, s);
        if (sr != nullptr && sr->mdc == "14") return inconsistent();
      }
    }
  }

  if (pdc.size() == 3) {
    // Looks at the secondary codes alone, since the principal is what gave the PDC.
    if (std::ranges::find(kNoDeliveryPdcs, pdc) != std::end(kNoDeliveryPdcs) &&
        std::any_of(ctx.sdx.begin(), ctx.sdx.end(), [](const std::string& s) {
          return delivery_code(s) || rules::begins_with_any(s, {"Z37"});
        })) {
      return inconsistent();
    }
    // PDC 14F counts as a delivery just with a caesarean diagnosis; otherwise the case is left to
    // the other steps.
    if (pdc == "14F" && !caesarean) return std::nullopt;
  }

  // A caesarean procedure reaching this line has its diagnosis, as the other case returned above.
  // The next line catches the reverse, a diagnosis without the procedure.
  if (any_in(procs, kCaesareanProcedures)) return delivery("1401");
  if (caesarean) return inconsistent();
  // Tested before the tubal procedures, so a case with 7359 left aside but both 7550 and 6632 gets
  // 1402, not 1407.
  if (any_in(procs, kD1)) return delivery("1402");
  if (std::any_of(procs.begin(), procs.end(),
                  [](const std::string& p) { return is_tubal_procedure(p); })) {
    return delivery("1407");
  }

  // Collects the highest class above 0 among the remaining procedures. It stays empty when none
  // has such a class, and the limits below are then skipped.
  std::optional<std::int64_t> other_class;
  for (const auto& p : procs) {
    if (sorted_codes_contain(kCaesareanProcedures, p) || is_tubal_procedure(p)) continue;
    const ProcRow* pr = procedure_row(t, p);
    if (pr == nullptr || pr->procgr <= 0) continue;
    if (!other_class || pr->procgr > *other_class) other_class = pr->procgr;
  }
  if (other_class) {
    // Class 3 and above leaves the delivery rule at any length of stay, a lower class when the
    // stay is within its limit. The general path can then choose a surgical DC.
    if (*other_class >= 3) return std::nullopt;
    for (const auto& l : kShortStayLimits) {
      if (l.or_class == *other_class && ctx.los <= l.max_los) return std::nullopt;
    }
  }
  return delivery(any_in(procs, kD2) ? "1408" : "1450");
}

void append_obstetric_tables(std::vector<RuleTable>& out) {
  out.push_back(code_list_table("caesarean_procedures", kCaesareanProcedures));
  out.push_back(code_list_table("tubal_procedures", kTubalProcedures));
  out.push_back(code_list_table("D1", kD1));
  out.push_back(code_list_table("D2", kD2));
  out.push_back(code_list_table("delivery_outcome_codes", kDeliveryOutcomeCodes));
  out.push_back(code_list_table("no_delivery_pdcs", kNoDeliveryPdcs));
  RuleTable stay{"delivery_short_stay_limits", {}};
  for (const auto& l : kShortStayLimits) {
    // An entry is the class and the longest stay in days, separated by a space.
    stay.entries.push_back(std::to_string(l.or_class) + " " + std::to_string(l.max_los));
  }
  out.push_back(std::move(stay));
}

}  // namespace kavrin::grouper
