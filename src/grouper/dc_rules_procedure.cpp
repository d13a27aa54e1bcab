// Procedure-driven DC adjustments: sibling DCs chosen because of the
// procedures done, the principal code's PDC or the other diagnoses; and the
// DC choice for burns.
#include <algorithm>

#include "grouper/internal/rule_common.h"
#include "grouper/internal/rule_tables.h"
#include "grouper/special_rules.h"

namespace kavrin::grouper {

namespace {

using Codes = std::span<const std::string_view>;

// ---- procedure_dc_rules ----

// Valve and coronary procedures (C1: DCs 0501/0532; C2: DC 0504).
constexpr std::string_view kC1[] = {
    "3721", "3722", "3723", "3726", "8852", "8853", "8854", "8855", "8856", "8857",
    "8858",
};
// Differs from kC1 in a single code: 3728 here, 3726 there.
constexpr std::string_view kC2[] = {
    "3721", "3722", "3723", "3728", "8852", "8853", "8854", "8855", "8856", "8857",
    "8858",
};
// Ventricular assist and related devices.
constexpr std::string_view kV1[] = {
    "0066", "1755",
};
// Moves 0524 to 0523.
constexpr std::string_view kV2[] = {
    "3606", "3607",
};
// Moves 0515 to 0531.
constexpr std::string_view kV3[] = {
    "0055", "0060", "0063", "0064", "0065", "3990",
};
// DC 0403/0409 to 0401, and DC 0403 to 0402.
constexpr std::string_view kR1[] = {
    "321", "3221", "3222", "3223", "3226", "3229", "3249", "3259", "326", "3334",
    "3339", "3341", "3343", "3348", "3349", "3403", "3451", "3473", "3731", "3805",
    "3815", "3835", "3885", "4052", "7781", "7791",
};
constexpr std::string_view kR2[] = {
    "0716", "0780", "0781", "0782", "0791", "0793", "1769", "3029", "3145", "3171",
    "3173", "3174", "3175", "3179", "3209", "3224", "3239", "329", "330", "331",
    "3325", "3327", "3328", "3342", "3398", "3399", "3402", "341", "3426", "3428",
    "343", "3459", "346", "3474", "3479", "3482", "3483", "3484", "3489", "3493",
    "3712", "3724", "3791", "3855", "3865", "387", "3977", "3978", "3979", "3999",
    "4011", "4019", "4040", "4050", "4059", "4062", "4064", "5372", "5375", "5380",
    "5381", "5384", "6824", "6825", "7711", "7721", "7731", "7801", "7841", "7851",
    "8321", "8494",
};
// DC 1310 to 1308.
constexpr std::string_view kN1[] = {
    "5785", "594", "595", "596", "5971", "5979", "6921", "6922", "6923", "6929",
    "6998", "704", "7050", "7051", "7052", "7053", "7054", "7055", "7061", "7062",
    "7063", "7077", "7078", "708",
};
// The female reproductive procedures of DC 1321 and the 13B rules.
constexpr std::string_view kG1[] = {
    "6509", "6511", "6512", "6519", "6521", "6522", "6529", "6539", "6549", "6551",
    "6552", "6561", "6562", "6571", "6572", "6573", "6579", "6589", "6591", "6592",
    "6593", "6594", "6595", "6599", "6601", "6602", "6611", "6619", "664", "6651",
    "6652", "6661", "6662", "6669", "6671", "6672", "6673", "6674", "6679", "6692",
    "6693", "6694", "6696", "6697", "6699", "680", "6813", "6814", "6819", "6821",
    "6822", "6829", "6839", "6849", "6859", "689", "6919", "693", "6941", "6942",
    "6949",
};
// PDC 5A: cardiac devices and pacing.
constexpr std::string_view kF1[] = {
    "0041", "0042", "0043", "CK029", "CK030", "CK031",
};
// Moves 0522, 0523 and 0524 to 0529, unless a kF1 procedure has already made it 0527.
constexpr std::string_view kF2[] = {
    "0040", "CK028",
};
// Moves the DCs from 0522 to 0529 named in the rule to 0526, which a kV1 procedure then turns into
// 0525.
constexpr std::string_view kF3[] = {
    "3553", "3562", "3610", "3611", "3612", "3613", "3614", "3615", "3616", "3617",
    "3619",
};
constexpr std::string_view kF4[] = {
    "9910", "9920",
};
// Leads to 0510 from whatever DC the case has by then, except 0526.
constexpr std::string_view kF5[] = {
    "C5657", "C7080", "C7081", "C7082", "C7085", "C7086", "C7087", "C7180", "C7181", "C7182",
    "C7185", "C7186", "C7187", "C7280", "C7283", "C7380", "C7381", "C7382", "C7385", "C7386",
    "C7387", "C7480", "C7481", "C7482", "C7483", "C7485", "C7486", "C7487", "C7680", "C7685",
    "C7686", "C7687",
};

// ---- procedure_dc_rules_b ----

constexpr std::string_view kE1[] = {
    "2755", "2756", "2757", "2759", "294", "7641", "7643", "7644", "7646", "8670",
    "8671", "8672", "8673", "8674", "8675",
};
// A blocking list: one of these procedures keeps 0201 from becoming 0206 or 0209.
constexpr std::string_view kE2[] = {
    "1400", "1401", "1402", "1411", "1419", "1421", "1422", "1423", "1424", "1425",
    "1426", "1427", "1429", "1431", "1432", "1433", "1434", "1435", "1439", "1441",
    "1449", "1451", "1452", "1453", "1454", "1455", "1459", "146", "1472", "1475",
    "1481", "1482", "1483", "149",
};
constexpr std::string_view kE3[] = {
    "1160", "1161", "1162", "1163", "1164", "1169", "1171", "1172", "1173", "1174",
    "1176",
};
constexpr std::string_view kK1[] = {
    "5110", "5111", "5114", "5115", "5164", "5184", "5185", "5186", "5187", "5188",
    "5196", "5198",
};
// kJ1 and kJ2 are counted as groups in the 08 rule, so moving a code from one list to the other
// changes which pairs reach 0801.
constexpr std::string_view kJ1[] = {
    "0070", "0071", "0072", "0073", "0085", "0086", "0087", "8151", "8152", "8153",
};
constexpr std::string_view kJ2[] = {
    "0080", "0081", "0082", "0083", "0084", "8154", "8155",
};
constexpr std::string_view kG2[] = {
    "6501", "6513", "6514", "6523", "6524", "6525", "6531", "6541", "6553", "6554",
    "6563", "6564", "6574", "6576", "6831", "6841", "6851",
};
// Chooses between 0901 and 0902 once a diagnosis of PDC 9E is present.
constexpr std::string_view kS1[] = {
    "8531", "8532", "8533", "8534", "8535", "8536", "8541", "8542", "8543", "8544",
    "8545", "8546", "8547", "8548", "8570", "8571", "8572", "8573", "8574", "8575",
    "8576", "8579",
};

// ---- burn_dc ----

// Inhalation injury and ventilation diagnoses.
constexpr std::string_view kB1[] = {
    "J960", "J9600", "J9601", "J9609", "T270", "T271", "T272", "T273",
};
// Skin grafts (B2) and debridement (B3).
constexpr std::string_view kB2[] = {
    "8670", "8672", "8673", "8674", "8675",
};
constexpr std::string_view kB3[] = {
    "8660", "8661", "8662", "8663", "8665", "8666", "8669",
};

// A DC from this list is not adjusted but worked out afresh by burn_dc.
constexpr std::string_view kBurnDcsData[] = {"2201", "2202", "2205", "2206",
                                             "2207", "2250", "2251", "2252"};

// The MDC 11 upgrade: a DC of this table moves to the first row DC of a
// strictly higher rank whose procedures include one of the case.
constexpr CodeRank kMdc11RanksData[] = {
    {"1101", 15}, {"1102", 10}, {"1103", 13}, {"1104", 13}, {"1105", 9},
    {"1106", 3},  {"1107", 7},  {"1108", 4},  {"1109", 8},  {"1110", 6},
    {"1111", 5},  {"1112", 1},  {"1115", 14}, {"1117", 11}, {"1118", 12},
};
constexpr std::string_view kUpgrade1101[] = {
    "5569",
};
constexpr std::string_view kUpgrade1102[] = {
    "5493",
};
constexpr std::string_view kUpgrade1104[] = {
    "3924", "3955", "4052", "4053", "4059", "5501", "5502", "5503", "5504", "5511",
    "5512", "5524", "5529", "5531", "5532", "5533", "5535", "5539", "554", "5551",
    "5552", "5553", "5554", "5561", "557", "5581", "5582", "5583", "5584", "5585",
    "5586", "5587", "5589", "5591", "5597", "5598", "5599", "561", "562", "5634",
    "5639", "5640", "5641", "5642", "5651", "5652", "5661", "5662", "5671", "5672",
    "5673", "5674", "5675", "5679", "5681", "5682", "5683", "5684", "5685", "5686",
    "5689", "5692", "5693", "5694", "5695", "5699", "5771", "5779", "5900", "5902",
    "5909", "603", "6069",
};
constexpr std::string_view kUpgrade1105[] = {
    "6021", "6029",
};
constexpr std::string_view kUpgrade1106[] = {
    "570", "5712", "5718", "5719", "5721", "5722", "5734", "5739", "5751", "5759",
    "576", "5781", "5782", "5783", "5784", "5785", "5786", "5787", "5788", "5789",
    "5791", "5793", "5796", "5797", "5798", "5799", "5893", "5921", "5929", "593",
    "594", "595", "5971", "5979", "5991", "5992", "7050", "7051",
};
constexpr std::string_view kUpgrade1107[] = {
    "560", "5733", "5741", "5749", "6012", "6095",
};
constexpr std::string_view kUpgrade1108[] = {
    "580", "581", "5841", "5843", "5844", "5846", "5847", "5849", "585", "5891",
    "5892", "5899",
};
constexpr std::string_view kUpgrade1109[] = {
    "3927", "3942", "3943", "3993", "3994", "5411", "5419", "5421", "5492", "5495",
    "640", "6496", "7740",
};
constexpr std::string_view kUpgrade1110[] = {
    "5631",
};
constexpr std::string_view kUpgrade1111[] = {
    "5691", "5731", "5732", "598", "8774",
};
constexpr std::string_view kUpgrade1115[] = {
    "9971",
};
constexpr std::string_view kUpgrade1117[] = {
    "5534", "5903", "5912",
};
constexpr std::string_view kUpgrade1118[] = {
    "0681", "0689", "1756", "3806", "3807", "3836", "3837", "3846", "3847", "3866",
    "3887", "3950", "3958", "3959", "3971", "3977", "3978", "3979", "6824", "6825",
};

// procedures is a view, so the array behind it has to outlive the row; the constexpr arrays above
// do.
struct UpgradeRow {
  std::string_view dc;
  Codes procedures;
};
// 1103 and 1112 have a rank but no row here, so a case can move away from them but not to them.
constexpr UpgradeRow kMdc11Upgrade[] = {
    {"1101", kUpgrade1101}, {"1102", kUpgrade1102}, {"1104", kUpgrade1104},
    {"1105", kUpgrade1105}, {"1106", kUpgrade1106}, {"1107", kUpgrade1107},
    {"1108", kUpgrade1108}, {"1109", kUpgrade1109}, {"1110", kUpgrade1110},
    {"1111", kUpgrade1111}, {"1115", kUpgrade1115}, {"1117", kUpgrade1117},
    {"1118", kUpgrade1118},
};

// A DC without a rank takes no part in the upgrade.
std::optional<double> mdc11_rank(std::string_view dc) {
  for (const auto& r : kMdc11RanksData) {
    if (r.code == dc) return r.rank;
  }
  return std::nullopt;
}

using rules::one_of;

}  // namespace

bool procedure_set_has_listed(const GroupContext& ctx, std::span<const std::string_view> sorted) {
  return std::any_of(ctx.all_procedures.begin(), ctx.all_procedures.end(),
                     [&](const std::string& p) { return sorted_codes_contain(sorted, p); });
}

bool pdc_not_13b(const GrouperTables& t, std::string_view code) {
  return pdc_of_code(t, code) != "13B";
}

// Most rules return at once, so the first match wins and their order sets the precedence. The
// rules that set 0526 or 0551 rewrite dc and go on, and what is left over passes to
// procedure_dc_rules_b.
std::string procedure_dc_rules(const GrouperTables& t, std::string_view dc_in,
                               const GroupContext& ctx, std::string_view principal) {
  auto any = [&](Codes list) { return procedure_set_has_listed(ctx, list); };
  auto has = [&](std::string_view code) { return has_procedure(ctx, code); };
  std::string dc(dc_in);

  if (sorted_codes_contain(kBurnDcsData, dc)) return burn_dc(t, ctx, principal);

  if (dc.size() == 4) {
    if (any(kC1)) {
      if (dc == "0502") return "0501";
      if (dc == "0533") return "0532";
    }
    if (dc == "0505") {
      // A case with procedures from both lists gets 0503, because kV1 is asked first.
      if (any(kV1)) return "0503";
      if (any(kC2)) return "0504";
    }
    if (dc == "0524" && any(kV2)) return "0523";
    if (dc == "0515" && any(kV3)) return "0531";
    if (dc == "0403" || dc == "0409") {
      // kR1 wins over kR2, and kR2 counts for 0403 alone: 0409 with just a kR2 procedure stays
      // 0409.
      if (any(kR1)) return "0401";
      if (dc == "0403" && any(kR2)) return "0402";
    }
    if (dc == "1310" && any(kN1)) return "1308";
    // A principal of PDC 13B is held back here because procedure_dc_rules_b sends its kG1 cases to
    // 1303 instead.
    if (dc == "1321" && any(kG1) && pdc_not_13b(t, principal)) return "1305";
    // Returns before the rank comparison, so 9851 gives 1116 even when another procedure would
    // lift the DC to a higher rank.
    if ((dc == "1110" || dc == "1111") && has("9851")) return "1116";
    if (dc == "0809" && has("8622")) return "0829";
  }

  if (auto rank = mdc11_rank(dc)) {
    std::string_view best = dc;
    double best_rank = *rank;
    // Searches all rows for the highest rank reached. A case in 1106 (rank 3) with 5631 and 5493
    // qualifies for 1110 (6) and 1102 (10) and ends in 1102.
    for (const auto& row : kMdc11Upgrade) {
      if (!any(row.procedures)) continue;
      double r = mdc11_rank(row.dc).value_or(0);
      // Strictly greater, so equal ranks do not move: 1103 with procedure 3924 stays, since 1104
      // has rank 13 as well.
      if (r > best_rank) {
        best = row.dc;
        best_rank = r;
      }
    }
    if (best != dc) return std::string(best);
  }

  if (pdc_of_code(t, principal) == "5A") {
    if (dc.size() == 4) {
      if (one_of(dc, {"0522", "0523", "0524", "0529"}) && any(kF1)) return "0527";
      if (one_of(dc, {"0522", "0523", "0524"}) && any(kF2)) return "0529";
      // Sets dc without returning, so that the next line can see it: 0522 with 3610 and 0066, and
      // nothing from kF1 or kF2, becomes 0526 and then 0525.
      if (one_of(dc, {"0522", "0523", "0524", "0527", "0529"}) && any(kF3)) dc = "0526";
      if (dc == "0526" && any(kV1)) return "0525";
    }
    // The exception protects the 0526 set just above. The test stands outside the length checks,
    // so it does not depend on the form of the DC.
    if (any(kF5) && dc != "0526") return "0510";
    if (dc.size() == 4) {
      // Goes through 0551 on purpose of the next test: 0553 with 9910 becomes 0551, and a listed
      // code among the other diagnoses then makes it 0550.
      if ((dc == "0552" || dc == "0553") && any(kF4)) dc = "0551";
      if (dc == "0551") {
        return has_listed_secondary_code(other_diagnosis_set(ctx, principal)) ? "0550" : "0551";
      }
    }
  }
  return procedure_dc_rules_b(t, dc, ctx, principal);
}

// The second half of procedure_dc_rules, reached when no rule there has returned. It gives the DC
// back unchanged when nothing matches.
std::string procedure_dc_rules_b(const GrouperTables& t, std::string_view dc,
                                 const GroupContext& ctx, std::string_view principal) {
  auto any = [&](Codes list) { return procedure_set_has_listed(ctx, list); };
  auto has = [&](std::string_view code) { return has_procedure(ctx, code); };

  if (dc.size() == 4) {
    if (dc == "0301" && any(kE1)) return "0321";
    // Needs 1474 and no kE2 procedure. 1342 is asked before kE3, and without either the DC stays
    // 0201.
    if (dc == "0201" && has("1474") && !any(kE2)) {
      if (has("1342")) return "0206";
      if (any(kE3)) return "0209";
    }
    if (dc == "0705" && any(kK1)) return "0704";
    if (dc == "0710" && any(kK1)) return "0709";
  }
  // The prefix rules below do not need four characters, but a DC shorter than two cannot carry an
  // MDC prefix.
  if (dc.size() < 2) return std::string(dc);
  if (dc.starts_with("08")) {
    // Each group counts once however many of its procedures were done. 0070 with 0071 makes 1 and
    // changes nothing; 0070 with 0080 makes 2 and gives 0801.
    int joint = int{any(kJ1)} + int{any(kJ2)} + int{has("8156")};
    if (joint >= 2) return "0801";
  }
  // The five DCs named here keep their place even with a 13B principal. For the others kG2 is
  // asked before kG1, so a case with both gets 1314.
  if (dc.starts_with("13") && !one_of(dc, {"1301", "1303", "1312", "1314", "1320"}) &&
      pdc_of_code(t, principal) == "13B") {
    if (any(kG2)) return "1314";
    if (any(kG1)) return "1303";
  }
  if (dc == "0903" || dc == "0904") {
    // Goes over the recorded diagnoses, so the codes are stripped before the lookup. The first one
    // of PDC 9E ends the search; with none the DC stays 0903 or 0904.
    for (const auto& d : rules::case_of(ctx).diagnoses) {
      if (pdc_of_code(t, strip_code(d.code)) == "9E") return any(kS1) ? "0901" : "0902";
    }
  }
  return std::string(dc);
}

// Takes no incoming DC: the result rests on the burn grade of the diagnoses, an inhalation code
// and the procedures. It returns a DC of group 22 in every case, so callers must first make sure
// that the case belongs there.
std::string burn_dc(const GrouperTables& t, const GroupContext& ctx, std::string_view principal) {
  bool inhalation = false;
  int grade = 0;
  auto visit = [&](std::string_view code) {
    // The principal code itself does not count as inhalation, even when it is repeated among the
    // secondary codes.
    if (sorted_codes_contain(kB1, code) && code != principal) inhalation = true;
    const Icd10Row* row = rules::icd_row(t, code);
    if (row == nullptr) return;
    // Grade 2 is final, and 22B raises the grade just from 0, so the order in which the codes are
    // visited does not matter.
    if (row->mdc == "22" && row->pdc == "22A") grade = 2;
    else if (row->pdc == "22B" && grade == 0) grade = 1;
  };
  visit(principal);
  for (const auto& code : ctx.sdx) visit(code);

  const auto& procs = ctx.all_procedures;
  auto any = [&](Codes list) {
    return std::any_of(procs.begin(), procs.end(),
                       [&](const std::string& p) { return sorted_codes_contain(list, p); });
  };
  if (grade == 0) return "2252";
  // Without 8622 the grade alone decides, and grafts, debridement and inhalation are not looked
  // at.
  if (!has_procedure_8622(procs)) return grade == 2 ? "2250" : "2251";
  if (grade == 2) {
    // For grade 2 a graft, a debridement or procedure 9915 has the same effect, despite the name
    // of the variable.
    bool graft = any(kB2) || any(kB3) || std::ranges::find(procs, "9915") != procs.end();
    return graft ? "2201" : "2205";
  }
  // For grade 1, debridement or inhalation comes before the graft. With 8622 and 8670, a secondary
  // T270 gives 2202; without it the result is 2206.
  if (any(kB3) || inhalation) return "2202";
  return any(kB2) ? "2206" : "2207";
}

void append_procedure_tables(std::vector<RuleTable>& out) {
  out.push_back(code_list_table("C1", kC1));
  out.push_back(code_list_table("C2", kC2));
  out.push_back(code_list_table("V1", kV1));
  out.push_back(code_list_table("V2", kV2));
  out.push_back(code_list_table("V3", kV3));
  out.push_back(code_list_table("R1", kR1));
  out.push_back(code_list_table("N1", kN1));
  out.push_back(code_list_table("F1", kF1));
  out.push_back(code_list_table("F2", kF2));
  out.push_back(code_list_table("F3", kF3));
  out.push_back(code_list_table("F4", kF4));
  out.push_back(code_list_table("F5", kF5));
  out.push_back(code_list_table("R2", kR2));
  out.push_back(code_list_table("G1", kG1));
  out.push_back(rank_table("mdc11_ranks", kMdc11RanksData));
  for (const auto& row : kMdc11Upgrade) {
    // The DC becomes part of the name, as in "mdc11_upgrade_1101", so a row added to kMdc11Upgrade
    // is exported without a change here.
    out.push_back(code_list_table("mdc11_upgrade_" + std::string(row.dc), row.procedures));
  }
  out.push_back(code_list_table("E1", kE1));
  out.push_back(code_list_table("E2", kE2));
  out.push_back(code_list_table("E3", kE3));
  out.push_back(code_list_table("K1", kK1));
  out.push_back(code_list_table("J1", kJ1));
  out.push_back(code_list_table("J2", kJ2));
  out.push_back(code_list_table("G2", kG2));
  out.push_back(code_list_table("S1", kS1));
  out.push_back(code_list_table("B1", kB1));
  out.push_back(code_list_table("B2", kB2));
  out.push_back(code_list_table("B3", kB3));
  out.push_back(code_list_table("burn_dcs", kBurnDcsData));
}

}  // namespace kavrin::grouper
