// More admissions grouped with the real Thai DRG 6.3 tables through the
// special DC rules: surgical DC ranking between several procedures,
// procedure- and diagnosis-driven DC adjustments (some of them by age),
// multiple trauma sites, dagger principal codes, transfers, OR procedures
// unrelated to the principal code and the short-stay limits of the OR
// classes. Each case was worked out by hand from the tables; the deciding
// rows and the rule are named beside it.
//
// Common to every case:
// - No complication weights in these tables: every PCL is 0 and the DRG is
//   the DC with the digit of its pcl_band row for pcl 0 (9 for a
//   single-level DC). DCs 2601, 2602, 2604 and 2613 have no band: with no
//   complication entry the PCL is the base level, 0, so the digit is 0.
// - MoreRulesAdmission 2026-07-01, discharge los - 1 days later, no times.
// - AdjRW: lt = ceil(WTLOS / 3), at least 1; LOS < 2: RW0D; LOS <= lt + 1:
//   RW0D + (RW - RW0D) * (LOS - 1) / lt; LOS <= OT + 1: RW; beyond: RW plus
//   c1 * MDF per first-tier day (and c2 * MDF per second-tier day), type P
//   for DRGs whose digits 3-4 are 01..49; rounded to four decimals, halves
//   away from zero.
// - No pre-MDC rule applies (no principal code with a listed procedure, no
//   tracheostomy, no stay of 22 days with 3174), and unless a case says so
//   the principal code's TRAUMA is "N" (no multiple-trauma case), age_days
//   is absent (no newborn), and no code is a dagger with its asterisk as the
//   first secondary code.
// - Surgical candidates come from dc_surg (dc_surg_f for MDC 13) for the
//   principal (MDC, PDC) and each procedure; the greatest candidate key wins:
//   the built-in surgical DC rank, the MDC 09 procedure rank, else the rw0d
//   of the DC's lowest DRG. A candidate that is not excluded and no partner
//   hint: the final DC comes from medical_dc_rules (with procedure_dc_rules
//   inside), whatever the OR class and the stay.
#include <gtest/gtest.h>

#include <optional>

#include "grouper/pack_testutil.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "records/claim_codes.h"

namespace kavrin::grouper {
namespace {

struct MoreRulesAdmission {
  const char* name;
  const char* sex;
  std::int64_t age;
  std::optional<std::int64_t> age_days;
  std::vector<std::string> dx;  // the first one is the principal (dtype 1)
  std::vector<std::string> procedures;
  std::int64_t los;
  const char* disch_type;
  const char* drg;
  double rw;
  double adjrw;
};

constexpr auto kNoValue = std::nullopt;

class RealTablesRulesMore : public testing::NeedsRealTables<::testing::TestWithParam<MoreRulesAdmission>> {};

TEST_P(RealTablesRulesMore, GroupsToTheWorkedOutDrg) {
  const MoreRulesAdmission& a = GetParam();
  GroupCase c;
  c.an = a.name;
  c.age = a.age;
  c.age_days = a.age_days;
  c.sex = a.sex;
  c.los = a.los;
  c.admit = "20260701";
  c.discharge = testing::date_after_admission(a.los - 1);
  c.disch_type = a.disch_type;
  for (std::size_t i = 0; i < a.dx.size(); ++i) c.diagnoses.push_back({a.dx[i], i == 0 ? 1 : 2});
  c.procedures = a.procedures;
  GroupResult r = group(std::move(c), *testing::real_tables());
  EXPECT_TRUE(r.valid) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.drg, a.drg);
  EXPECT_EQ(r.rw, a.rw);
  EXPECT_EQ(r.adjrw, a.adjrw);
  EXPECT_EQ(r.pcl, a.drg[4] - '0');
  EXPECT_EQ(r.warning_mask, 0u);
}

std::string case_name(const ::testing::TestParamInfo<MoreRulesAdmission>& info) {
  return info.param.name;
}

// Several OR procedures whose DCs compete: the greatest candidate key wins,
// whatever the order of the procedures.
INSTANTIATE_TEST_SUITE_P(
    SurgicalRanking, RealTablesRulesMore,
    ::testing::Values(
        // C182: MDC 06 PDC 6A. dc_surg (06, 6A, 4709) -> 0607 (rank 8) and
        // (06, 6A, 4573) -> 0603 (rank 23): 0603; no rule changes it.
        // 06030: RW 4.9097, WTLOS 10.80 (lt 4), OT 32; LOS 9: RW.
        MoreRulesAdmission{"colon_appendix_and_hemicolectomy", "M", 60, kNoValue, {"C182"}, {"4709", "4573"}, 9, "1", "06030", 4.9097, 4.9097},
        // The same procedures the other way round: 0603 again. LOS 40 > OT
        // + 1: type P (03), RW >= 2.0: c1 0.158, MDF 0.98; T1 = min(32, 7)
        // = 7: 4.9097 + 0.158 * 0.98 * 7 = 5.99358 -> 5.9936.
        MoreRulesAdmission{"colon_hemicolectomy_first", "M", 60, kNoValue, {"C182"}, {"4573", "4709"}, 40, "1", "06030", 4.9097, 5.9936},
        // N185: MDC 11 PDC 11A. 3927 (PROCGR 3) -> dc_surg 1109 (rank 8);
        // 9971 is not an OR procedure (PROCGR 0, ORPTYPE U) but is valid in
        // MDC 11 (OMDCS 01,11): dc_surg 1115 (rank 14) wins. The MDC 11
        // upgrade keeps 1115 (row 1109 has rank 8, row 1115 no higher rank).
        // 11159: RW0D 16.6713, RW 27.7855, WTLOS 16.30 (lt 6); LOS 4:
        // 16.6713 + 11.1142 * 3 / 6 = 22.2284.
        MoreRulesAdmission{"kidney_fistula_and_plasmapheresis", "F", 50, kNoValue, {"N185"}, {"3927", "9971"}, 4, "1", "11159", 27.7855, 22.2284},
        // C509 (female): MDC 09 PDC 9E. dc_surg (09, 9E, 8522) -> 0902 and
        // (09, 9E, 8541) -> 0901; in MDC 09 the procedure ranks decide:
        // 8541 (160) beats 8522 (115.9): 0901. 09010: RW0D 2.3427, RW
        // 2.7889, WTLOS 8.34 (lt 3); LOS 3: 2.3427 + 0.4462 * 2 / 3 =
        // 2.640166.. -> 2.6402.
        MoreRulesAdmission{"breast_quadrant_and_mastectomy", "F", 50, kNoValue, {"C509"}, {"8522", "8541"}, 3, "1", "09010", 2.7889, 2.6402}),
    case_name);

// Procedure-driven adjustments of the chosen surgical DC.
INSTANTIATE_TEST_SUITE_P(
    ProcedureRules, RealTablesRulesMore,
    ::testing::Values(
        // K802: MDC 07 PDC 7E. 5123 -> dc_surg 0710; 5110 (MMDC --, not
        // valid in MDC 07) gives no candidate. 0710 with a K1 procedure
        // (5110) -> 0709. 07090: RW0D 4.5813, RW 5.4539, WTLOS 8.13 (lt 3);
        // LOS 3: 4.5813 + 0.8726 * 2 / 3 = 5.163033.. -> 5.1630.
        MoreRulesAdmission{"lap_chole_with_ercp", "F", 45, kNoValue, {"K802"}, {"5123", "5110"}, 3, "1", "07090", 5.4539, 5.1630},
        // N201: MDC 11 PDC 11E. 5631 (non-OR, MMDC 11) -> dc_surg 1110;
        // 9851 (MMDC --) gives no candidate. OR class 0, but a candidate
        // decides. 1110 with 9851 -> 1116. 11169: RW0D 2.7207, RW 2.9898,
        // WTLOS 4.36 (lt 2); LOS 2: 2.7207 + 0.2691 / 2 = 2.85525, an exact
        // half -> 2.8553.
        MoreRulesAdmission{"ureteroscopy_with_eswl", "M", 45, kNoValue, {"N201"}, {"5631", "9851"}, 2, "1", "11169", 2.9898, 2.8553},
        // M170: MDC 08 PDC 8J. 8154 -> dc_surg 0803 (rank 14), 8151 -> 0802
        // (rank 19): 0802. Two of the joint conditions (8151 in J1, 8154 in
        // J2) -> 0801, single-level: 08019. RW0D 4.5352, RW 5.9674, WTLOS
        // 10.23 (lt 4); LOS 2: 4.5352 + 1.4322 / 4 = 4.89325 -> 4.8933.
        MoreRulesAdmission{"hip_and_knee_replacement", "F", 70, kNoValue, {"M170"}, {"8154", "8151"}, 2, "1", "08019", 5.9674, 4.8933},
        // One joint condition only: 0803 stays. 08030: RW 3.3916, WTLOS 7.70
        // (lt 3), OT 23; LOS 5: RW.
        MoreRulesAdmission{"knee_replacement_alone", "F", 70, kNoValue, {"M170"}, {"8154"}, 5, "1", "08030", 3.3916, 3.3916},
        // I251: MDC 05 PDC 5G. 3612 -> dc_surg 0505 (rank 16), 0066 -> 0524
        // (rank 9): 0505. 0505 with a V1 procedure (0066) -> 0503,
        // single-level: 05039. RW 29.3120, OT 66, MDF 1.00; LOS 80: type P
        // (05), c1 0.158; T1 = min(66, 13) = 13: 29.3120 + 2.054 = 31.3660.
        MoreRulesAdmission{"bypass_with_ptca", "M", 65, kNoValue, {"I251"}, {"3612", "0066"}, 80, "1", "05039", 29.3120, 31.3660},
        // D069 (female): MDC 13 PDC 13B. dc_surg_f (13, 13B, 5451) -> 1321
        // (rw0d 2.1926) and (13, 13B, 6849) -> 1303 (rw0d 1.9047): 1321.
        // 1321 with the G1 procedure 6849 stays 1321 for a 13B principal
        // code; the 13B rule then finds no G2 procedure and a G1 one: 1303.
        // 13039: RW 2.0931, WTLOS 4.95 (lt 2); LOS 3: RW.
        MoreRulesAdmission{"cin_adhesiolysis_and_hysterectomy", "F", 40, kNoValue, {"D069"}, {"5451", "6849"}, 3, "1", "13039", 2.0931, 2.0931},
        // T312: MDC 22 PDC 22A; rep -> 2250, a burn DC: grade 2 (22A), 8622
        // present, no B2 procedure, 8669 in B3 -> 2201. MDC 22 has no
        // dc_surg rows and is not eligible for the unrelated-OR rules: the
        // medical choice stays. 22019: RW0D 13.1096, RW 29.7945, WTLOS 61.81
        // (lt 21); LOS 20: 13.1096 + 16.6849 * 19 / 21 = 28.205457.. ->
        // 28.2055.
        MoreRulesAdmission{"full_burn_debridement_and_graft", "M", 30, kNoValue, {"T312"}, {"8622", "8669"}, 20, "1", "22019", 29.7945, 28.2055},
        // T203: PDC 22B, grade 1, 8622, no B3 procedure, no inhalation
        // finding, no B2 procedure -> 2207. 22070: RW 2.2771, WTLOS 10.09
        // (lt 4), OT 30; LOS 10: RW.
        MoreRulesAdmission{"partial_burn_debridement", "M", 30, kNoValue, {"T203"}, {"8622"}, 10, "1", "22070", 2.2771, 2.2771},
        // J960 (B1) as a secondary code is an inhalation finding: 2202,
        // single-level. 22029: RW0D 4.7946, RW 10.8968, WTLOS 37.34 (lt 13);
        // LOS 10: 4.7946 + 6.1022 * 9 / 13 = 9.0192.
        MoreRulesAdmission{"partial_burn_with_inhalation", "M", 30, kNoValue, {"T203", "J960"}, {"8622"}, 10, "1", "22029", 10.8968, 9.0192},
        // I214: MDC 05 PDC 5A. 0066 -> dc_surg 0524 (rank 9); 0040 (PROCGR
        // 0, ORPTYPE empty) -> 0529 (not ranked: rw0d 7.8755); the pair
        // 0040 & 0066 adds CK028, not valid in MDC 05. 0524 wins; with PDC
        // 5A and an F2 procedure (0040, CK028) it becomes 0529. 05290: RW0D
        // 7.8755, RW 8.6544, WTLOS 3.57 (lt 2); LOS 2: 7.8755 + 0.7789 / 2 =
        // 8.26495 -> 8.2650.
        MoreRulesAdmission{"infarct_ptca_one_vessel", "M", 60, kNoValue, {"I214"}, {"0066", "0040"}, 2, "1", "05290", 8.6544, 8.2650},
        // 9910 (non-OR, MMDC --) gives no candidate; OR class 0 and PDC 5A:
        // no unrelated OR DC; the non-OR procedure outside MDC 05 gives
        // dc_surg (05, 5A, 9910) -> 0551 (not the pair text 0553). With PDC
        // 5A and no complication code 0551 stays. 05510: RW0D 1.9428, RW
        // 2.1349, WTLOS 3.59 (lt 2); LOS 2: 1.9428 + 0.1921 / 2 = 2.03885 ->
        // 2.0389.
        MoreRulesAdmission{"infarct_thrombolysis", "M", 60, kNoValue, {"I214"}, {"9910"}, 2, "1", "05510", 2.1349, 2.0389},
        // I500 among the other codes is in the complication list: 0550.
        // 05500: RW0D 2.2042, RW 2.4222, WTLOS 3.56 (lt 2); LOS 2: 2.3132.
        MoreRulesAdmission{"infarct_thrombolysis_heart_failure", "M", 60, kNoValue, {"I214", "I500"}, {"9910"}, 2, "1", "05500", 2.4222, 2.3132}),
    case_name);

// Diagnosis- and age-driven adjustments (the last step of the surgical path).
INSTANTIATE_TEST_SUITE_P(
    DiagnosisRules, RealTablesRulesMore,
    ::testing::Values(
        // K409: MDC 06 PDC 6J; 5300 -> dc_surg 0610. Age 14 < 15: 0612.
        // 06120: RW = RW0D 0.9232, OT 6; LOS 2: 0.9232.
        MoreRulesAdmission{"hernia_age14", "M", 14, kNoValue, {"K409"}, {"5300"}, 2, "1", "06120", 0.9232, 0.9232},
        // Age 15 keeps 0610. 06100: RW = RW0D 1.2345; LOS 2: 1.2345.
        MoreRulesAdmission{"hernia_age15", "M", 15, kNoValue, {"K409"}, {"5300"}, 2, "1", "06100", 1.2345, 1.2345},
        // S720 (TRAUMA 8, but one trauma code and one site G: no multiple
        // trauma): MDC 08 PDC 8B; 7935 -> dc_surg 0810. Age 17 < 18: 0811.
        // 08110: RW 2.3723, WTLOS 7.43 (lt 3), OT 22; LOS 8: RW.
        MoreRulesAdmission{"femur_fixation_age17", "M", 17, kNoValue, {"S720"}, {"7935"}, 8, "1", "08110", 2.3723, 2.3723},
        // Age 18 keeps 0810. 08100: RW 3.0947, lt 4, OT 33; LOS 8: RW.
        MoreRulesAdmission{"femur_fixation_age18", "M", 18, kNoValue, {"S720"}, {"7935"}, 8, "1", "08100", 3.0947, 3.0947},
        // E116: MDC 10 PDC 10A; 8415 -> dc_surg 1004. age_days 21915 (not
        // below 28: no newborn) turns 1004 into 1003, single-level. 10039:
        // RW 3.6642, WTLOS 12.72 (lt 5), OT 38; LOS 14: RW.
        MoreRulesAdmission{"amputation_21915_days", "M", 60, 21915, {"E116"}, {"8415"}, 14, "1", "10039", 3.6642, 3.6642},
        // One day younger keeps 1004. 10049: RW 3.5179, OT 37; LOS 14: RW.
        MoreRulesAdmission{"amputation_21914_days", "M", 59, 21914, {"E116"}, {"8415"}, 14, "1", "10049", 3.5179, 3.5179},
        // I619: MDC 01 PDC 1F; 3951 -> dc_surg 0109. The MDC 01 code begins
        // I61: 0108, single-level. 01089: RW 14.3888, lt 6, OT 47; LOS 20: RW.
        MoreRulesAdmission{"aneurysm_clipping_haemorrhage", "F", 55, kNoValue, {"I619"}, {"3951"}, 20, "1", "01089", 14.3888, 14.3888},
        // I671 (no haemorrhage): 0109 stays. 01090: RW 8.2894, WTLOS 6.48
        // (lt 3), OT 19; LOS 10: RW.
        MoreRulesAdmission{"aneurysm_clipping_unruptured", "F", 55, kNoValue, {"I671"}, {"3951"}, 10, "1", "01090", 8.2894, 8.2894},
        // S065 (TRAUMA 1, alone: no multiple trauma): MDC 01 PDC 1R; 0124 ->
        // dc_surg 0102; S065 is in A5: 0101. 01010: RW 4.1615, lt 3; LOS 5: RW.
        MoreRulesAdmission{"craniotomy_for_trauma", "M", 35, kNoValue, {"S065"}, {"0124"}, 5, "1", "01010", 4.1615, 4.1615},
        // C719: MDC 01 PDC 1C; 0159 -> dc_surg 0102; not in A5: 0102 stays.
        // 01020: RW 4.7605, lt 3; LOS 5: RW.
        MoreRulesAdmission{"craniotomy_for_tumour", "M", 35, kNoValue, {"C719"}, {"0159"}, 5, "1", "01020", 4.7605, 4.7605},
        // I209: MDC 05 PDC 5G; 3722 (non-OR, MMDC 05) -> dc_surg 0522; no A3
        // code: stays. 05220: RW = RW0D 2.1360; LOS 2: 2.1360.
        MoreRulesAdmission{"cardiac_cath", "M", 60, kNoValue, {"I209"}, {"3722"}, 2, "1", "05220", 2.1360, 2.1360},
        // The secondary code I500 is in A3: 0522 -> 0521. 05210: RW0D
        // 2.5119, RW 2.7603, WTLOS 3.87 (lt 2); LOS 2: 2.5119 + 0.2484 / 2 =
        // 2.6361.
        MoreRulesAdmission{"cardiac_cath_heart_failure", "M", 60, kNoValue, {"I209", "I500"}, {"3722"}, 2, "1", "05210", 2.7603, 2.6361},
        // K250: MDC 06 PDC 6C; 4513 -> dc_surg 0621; the MDC 06 code K250 is
        // in A4: 0619. 06190: RW0D 1.1233, RW 1.2210, WTLOS 3.56 (lt 2);
        // LOS 2: 1.1233 + 0.0977 / 2 = 1.17215, an exact half -> 1.1722.
        MoreRulesAdmission{"gastroscopy_major_ulcer", "M", 50, kNoValue, {"K250"}, {"4513"}, 2, "1", "06190", 1.2210, 1.1722},
        // K297 (not in A4): 0621 stays. 06210: RW = RW0D 0.8801; LOS 2.
        MoreRulesAdmission{"gastroscopy_gastritis", "M", 50, kNoValue, {"K297"}, {"4513"}, 2, "1", "06210", 0.8801, 0.8801},
        // L031: MDC 09 PDC 9G; 8669 -> dc_surg 0906 (no 8622, so no early
        // 0905); the MDC 09 code L031 is in A6: 0905. 09050: RW 1.9848,
        // WTLOS 9.13 (lt 4), OT 27; LOS 9: RW.
        MoreRulesAdmission{"graft_for_cellulitis", "M", 40, kNoValue, {"L031"}, {"8669"}, 9, "1", "09050", 1.9848, 1.9848},
        // L029 (not in A6): 0906 stays. 09060: RW 1.4891, lt 2; LOS 9: RW.
        MoreRulesAdmission{"graft_for_abscess", "M", 40, kNoValue, {"L029"}, {"8669"}, 9, "1", "09060", 1.4891, 1.4891},
        // S052 (TRAUMA 0, one site J: no multiple trauma): MDC 02 PDC 2D;
        // 1682 -> dc_surg 0205. The principal code is in A7 and 1682 is in
        // P1: 0203, single-level. 02039: RW 1.9519, WTLOS 5.50 (lt 2); LOS 4: RW.
        MoreRulesAdmission{"eyeball_rupture_repair", "M", 30, kNoValue, {"S052"}, {"1682"}, 4, "1", "02039", 1.9519, 1.9519},
        // D24 (female): MDC 09 PDC 9B; 8521 -> dc_surg 0904, no 9E code: 0904
        // stays, single-level. 09049: RW = RW0D 0.9608; LOS 2.
        MoreRulesAdmission{"breast_local_excision", "F", 40, kNoValue, {"D24"}, {"8521"}, 2, "1", "09049", 0.9608, 0.9608},
        // The secondary code C509 has PDC 9E: the MDC 09 lookup takes (09, 9E,
        // 8521) -> 0902, single-level. 09029: RW0D 1.8173, RW 1.9970, WTLOS
        // 3.56 (lt 2); LOS 2: 1.8173 + 0.1797 / 2 = 1.90715 -> 1.9072.
        MoreRulesAdmission{"breast_local_excision_malignant", "F", 40, kNoValue, {"D24", "C509"}, {"8521"}, 2, "1", "09029", 1.9970, 1.9072}),
    case_name);

// Multiple trauma: the principal TRAUMA code is in 0..8 and the trauma codes
// (S1) or the procedure sites (S2) hold two entries or more.
// S065 TRAUMA 1, S270 TRAUMA 2, S360 TRAUMA 3, S7200 TRAUMA 8. Sites: 0124
// A, 0353 E, 4143 D, 7935 G (all OR procedures).
INSTANTIATE_TEST_SUITE_P(
    MultipleTrauma, RealTablesRulesMore,
    ::testing::Values(
        // Sites A and E, none of D, G, H: 2405, single-level. 24059: RW0D
        // 6.3798, RW 14.4997, WTLOS 30.67 (lt 11); LOS 5: 6.3798 + 8.1199 *
        // 4 / 11 = 9.332490.. -> 9.3325.
        MoreRulesAdmission{"head_and_spine", "M", 30, kNoValue, {"S065", "S360"}, {"0124", "0353"}, 5, "1", "24059", 14.4997, 9.3325},
        // Site A alone: 2450, replaced by the best trauma procedure: 0124,
        // site A -> 2411. 24110: RW 6.9317, lt 4, OT 31; LOS 12: RW.
        MoreRulesAdmission{"head_site_only", "M", 30, kNoValue, {"S065", "S270"}, {"0124"}, 12, "1", "24110", 6.9317, 6.9317},
        // Sites D and G without A and E: 2401. 24010: RW 8.9469, lt 6, OT 46;
        // LOS 20: RW.
        MoreRulesAdmission{"abdomen_and_femur", "M", 30, kNoValue, {"S7200", "S360"}, {"4143", "7935"}, 20, "1", "24010", 8.9469, 8.9469},
        // Site G alone: 2450, replaced by 7935's site DC G -> 2421. 24210:
        // RW 3.6064, WTLOS 13.27 (lt 5), OT 40; LOS 10: RW.
        MoreRulesAdmission{"femur_site_only", "M", 30, kNoValue, {"S7200", "S360"}, {"7935"}, 10, "1", "24210", 3.6064, 3.6064},
        // Sites A and G (G counts as H), no E: 2401. LOS 60 > OT + 1: type P
        // (24), c1 0.158, MDF 0.98; T1 = min(46, 13) = 13: 8.9469 + 2.01292
        // = 10.95982 -> 10.9598.
        MoreRulesAdmission{"head_and_femur", "M", 30, kNoValue, {"S065", "S270"}, {"0124", "7935"}, 60, "1", "24010", 8.9469, 10.9598},
        // Principal trauma "N" (J189): never a trauma case, whatever the
        // secondary codes; rep (04, 4C) -> 0452. 04520: RW 0.5661, lt 2;
        // LOS 4: RW.
        MoreRulesAdmission{"trauma_codes_beside_pneumonia", "M", 30, kNoValue, {"J189", "S065", "S270"}, {}, 4, "1", "04520", 0.5661, 0.5661}),
    case_name);

// Dagger principal codes and transfers.
INSTANTIATE_TEST_SUITE_P(
    DaggerAndTransfer, RealTablesRulesMore,
    ::testing::Values(
        // A022 with its asterisk G01 as the first secondary code: G01 becomes
        // the principal: (01, 1K) -> 0159; discharge type 4 swaps it to
        // 0176. 01760: RW 0.8576, WTLOS 3.30 (lt 2), OT 10; LOS 3: RW.
        MoreRulesAdmission{"dagger_swapped_and_transferred", "M", 40, kNoValue, {"A022", "G01"}, {}, 3, "4", "01760", 0.8576, 0.8576},
        // G01 only as the second secondary code: no swap; A022 (18, 18H),
        // no dc_age row above age point 3650 -> rep 1864. 18640: RW 0.6136,
        // lt 2; LOS 3: RW.
        MoreRulesAdmission{"dagger_asterisk_not_first", "M", 40, kNoValue, {"A022", "J189", "G01"}, {}, 3, "1", "18640", 0.6136, 0.6136},
        // B270 with G020: G020 (01, 1L) -> 0160. 01600: RW0D 1.3830, RW
        // 1.6463, WTLOS 6.11 (lt 3); LOS 3: 1.3830 + 0.2633 * 2 / 3 =
        // 1.558533.. -> 1.5585.
        MoreRulesAdmission{"dagger_swapped", "F", 20, kNoValue, {"B270", "G020"}, {}, 3, "1", "01600", 1.6463, 1.5585},
        // C182 without procedures: rep (06, 6A) -> 0650, transferred: 0673.
        // 06730: RW 0.6422, lt 2; LOS 3: RW.
        MoreRulesAdmission{"digestive_malignancy_transferred", "M", 60, kNoValue, {"C182"}, {}, 3, "4", "06730", 0.6422, 0.6422},
        // With 4573: the surgical DC 0603 has no transfer pair and stays.
        MoreRulesAdmission{"hemicolectomy_transferred", "M", 60, kNoValue, {"C182"}, {"4573"}, 9, "4", "06030", 4.9097, 4.9097},
        // N179 at 40: dc_age rows only up to age point 5475; rep (11, 11J) ->
        // 1159, transferred: 1167. 11670: RW = RW0D 0.6727; LOS 3.
        MoreRulesAdmission{"renal_failure_transferred", "F", 40, kNoValue, {"N179"}, {}, 3, "4", "11670", 0.6727, 0.6727}),
    case_name);

// OR procedures unrelated to the principal code, and the short-stay limits
// of OR classes 1 (4 days) and 2 (5 days). J189: MDC 04 PDC 4C, rep 0452;
// 5123 (class 4), 8669 (class 3, MOSPROC 1, MOSDC 2613), 8622 (class 2) and
// 0443 (class 1) have no dc_surg row under (04, 4C), so there is no
// candidate; J189 is no mosdx code and there is no secondary code.
INSTANTIATE_TEST_SUITE_P(
    UnrelatedProcedures, RealTablesRulesMore,
    ::testing::Values(
        // Class 4, no MOS procedure: unrelated OR DC of rank 4 -> 2604.
        // 26040: RW 2.8184, WTLOS 6.44 (lt 3), OT 19; LOS 6: RW.
        MoreRulesAdmission{"pneumonia_lap_chole", "F", 45, kNoValue, {"J189"}, {"5123"}, 6, "1", "26040", 2.8184, 2.8184},
        // The secondary code K802 (07, 7E) is in an MDC where 5123 is valid:
        // dc_surg (07, 7E, 5123) -> 0710 (not the pair text 0755), with K802
        // as the other code. 07100: RW0D 2.2887, RW 2.5151, WTLOS 3.72 (lt 2);
        // LOS 3 = lt + 1: RW.
        MoreRulesAdmission{"pneumonia_gallstones_lap_chole", "F", 45, kNoValue, {"J189", "K802"}, {"5123"}, 3, "1", "07100", 2.5151, 2.5151},
        // With the K1 procedure 5110 beside it: 0709 (see lap_chole_with_ercp).
        MoreRulesAdmission{"pneumonia_gallstones_lap_chole_ercp", "F", 45, kNoValue, {"J189", "K802"}, {"5123", "5110"}, 3, "1", "07090", 5.4539, 5.1630},
        // C809 (mosdx 1): MDC 17 PDC 17C; 7935 has no dc_surg row there. The
        // lead procedure 7935 (class 4, MMDC 08) gives main_mdc_dc 0810.
        // 08100: RW 3.0947, WTLOS 11.03 (lt 4), OT 33; LOS 10: RW.
        MoreRulesAdmission{"metastasis_femur_fixation", "M", 40, kNoValue, {"C809"}, {"7935"}, 10, "1", "08100", 3.0947, 3.0947},
        // At 16 the age table makes it 0811. 08110: RW 2.3723, lt 3, OT 22.
        MoreRulesAdmission{"metastasis_femur_fixation_age16", "M", 16, kNoValue, {"C809"}, {"7935"}, 10, "1", "08110", 2.3723, 2.3723},
        // Class 3 with MOS procedure 8669: its MOSDC 2613. 26130: RW 2.4673,
        // lt 4, OT 33; LOS 6: RW.
        MoreRulesAdmission{"pneumonia_skin_graft", "F", 45, kNoValue, {"J189"}, {"8669"}, 6, "1", "26130", 2.4673, 2.4673},
        // Class 2 on a 5-day stay is surgical: 2602. 26020: RW = RW0D 0.8835.
        MoreRulesAdmission{"pneumonia_debridement_5_days", "F", 45, kNoValue, {"J189"}, {"8622"}, 5, "1", "26020", 0.8835, 0.8835},
        // On a 6-day stay it is not: the medical DC 0452. 04520: RW 0.5661.
        MoreRulesAdmission{"pneumonia_debridement_6_days", "F", 45, kNoValue, {"J189"}, {"8622"}, 6, "1", "04520", 0.5661, 0.5661},
        // Class 1 on a 4-day stay: 2601. 26010: RW = RW0D 0.5402.
        MoreRulesAdmission{"pneumonia_carpal_tunnel_4_days", "F", 45, kNoValue, {"J189"}, {"0443"}, 4, "1", "26010", 0.5402, 0.5402},
        // On a 5-day stay: 0452.
        MoreRulesAdmission{"pneumonia_carpal_tunnel_5_days", "F", 45, kNoValue, {"J189"}, {"0443"}, 5, "1", "04520", 0.5661, 0.5661},
        // O800 (vaginal delivery) with the class 1 procedure 0443 on a 4-day
        // stay: the delivery rule gives nothing; no candidate under (14,
        // 14A); eligible and surgical: unrelated OR DC 2601.
        MoreRulesAdmission{"delivery_carpal_tunnel_4_days", "F", 25, kNoValue, {"O800"}, {"0443"}, 4, "1", "26010", 0.5402, 0.5402},
        // On a 5-day stay the delivery rule goes on: 0443 is not in D2 ->
        // 1450. 14500: RW = RW0D 0.4377.
        MoreRulesAdmission{"delivery_carpal_tunnel_5_days", "F", 25, kNoValue, {"O800"}, {"0443"}, 5, "1", "14500", 0.4377, 0.4377}),
    case_name);

}  // namespace
}  // namespace kavrin::grouper
