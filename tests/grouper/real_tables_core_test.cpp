// Admissions grouped with the real Thai DRG 6.3 tables (KAVRIN_DRG_TABLES),
// each worked out by hand from the tables and the grouping rules; the rows
// that decide each case are named beside it.
//
// Common to every case:
// - The tables have no complication weights (no DCL table), so every PCL is
//   0: the band rule finds no value, the score is 0 and the DC's pcl_band
//   row for pcl 0 gives the DRG digit (0, or 9 for a single-level DC).
//   Secondary diagnoses never change the DRG here.
// - Admission 2026-07-01 with no times, discharge los - 1 days later, so the
//   computed stay equals los (less leave days).
// - AdjRW: lt = ceil(WTLOS / 3), at least 1; LOS < 2: RW0D; LOS <= lt + 1:
//   RW0D + (RW - RW0D) * (LOS - 1) / lt; LOS <= OT + 1: RW; beyond: RW plus
//   c1 * MDF per first-tier day and c2 * MDF per second-tier day, rounded to
//   four decimals half away from zero.
// - Unless a case says otherwise the path is: no pre-MDC rule (no listed
//   principal code or procedure), no trauma (TRAUMA "N"), no newborn (no
//   age_days), and the general path's medical DC with no procedures. The
//   delivery rule returns nothing for a principal code outside MDC 14.
//
// Cases marked [special rules] also depend on the special DC rules (the
// delivery rule, the surgical exclusion lists, procedure_dc_rules and
// medical_dc_rules); every other case depends on none of them beyond the
// delivery rule answering "none" outside MDC 14.
#include <gtest/gtest.h>

#include <optional>

#include "grouper/pack_testutil.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "records/claim_codes.h"

namespace kavrin::grouper {
namespace {

struct Admission {
  const char* name;
  const char* sex;  // null: missing
  std::optional<std::int64_t> age;
  std::optional<std::int64_t> age_days;
  std::optional<double> adm_w;
  std::vector<std::string> dx;  // the first one is the principal (dtype 1)
  std::vector<std::string> procedures;
  std::int64_t los;
  std::int64_t leave;
  const char* disch_type;
  const char* drg;
  double rw;
  double adjrw;
  const char* error;  // null: valid
  std::uint64_t warnings;
};

constexpr auto kNo = std::nullopt;

class RealTablesCore : public testing::NeedsRealTables<::testing::TestWithParam<Admission>> {};

TEST_P(RealTablesCore, GroupsToTheWorkedOutDrg) {
  const Admission& a = GetParam();
  GroupCase c;
  c.an = a.name;
  c.age = a.age;
  c.age_days = a.age_days;
  c.adm_w = a.adm_w;
  if (a.sex) c.sex = a.sex;
  c.los = a.los;
  if (a.leave) c.leaveday = a.leave;
  c.admit = "20260701";
  c.discharge = testing::date_after_admission(a.los - 1);
  c.disch_type = a.disch_type;
  for (std::size_t i = 0; i < a.dx.size(); ++i) c.diagnoses.push_back({a.dx[i], i == 0 ? 1 : 2});
  c.procedures = a.procedures;
  GroupResult r = group(std::move(c), *testing::real_tables());
  EXPECT_EQ(r.drg, a.drg);
  EXPECT_EQ(r.rw, a.rw);
  EXPECT_EQ(r.adjrw, a.adjrw);
  EXPECT_EQ(r.warning_mask, a.warnings);
  if (a.error) {
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.errors, std::vector<std::string>{a.error});
  } else {
    EXPECT_TRUE(r.valid) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_EQ(r.pcl, a.drg[4] - '0');
  }
}

INSTANTIATE_TEST_SUITE_P(
    Admissions, RealTablesCore,
    ::testing::Values(
        // ---- Medical, general path ----
        // J189: MDC 04 PDC 4C; no dc_age row, no dc_medical row; rep (04, 4C)
        // -> 0452. c63drg 04520: RW0D 0.5152, RW 0.5661, WTLOS 3.71 (lt 2), OT 11.
        Admission{"J189_los1", "M", 45, kNo, kNo, {"J189"}, {}, 1, 0, "1", "04520", 0.5661, 0.5152, nullptr, 0},
        // LOS 2: 0.5152 + 0.0509 * 1 / 2 = 0.54065, an exact half -> 0.5407.
        Admission{"J189_los2", "M", 45, kNo, kNo, {"J189"}, {}, 2, 0, "1", "04520", 0.5661, 0.5407, nullptr, 0},
        // LOS 3 = lt + 1: 0.5152 + 0.0509 * 2 / 2 = 0.5661.
        Admission{"J189_los3", "M", 45, kNo, kNo, {"J189", "I10"}, {}, 3, 0, "1", "04520", 0.5661, 0.5661, nullptr, 0},
        // LOS 20 > OT + 1: type M ("52"), RW < 0.7: c1 0.077, MDF 1.00;
        // T1 = min(11, 8) = 8, T2 = 0: 0.5661 + 0.616 = 1.1821.
        Admission{"J189_los20", "M", 45, kNo, kNo, {"J189"}, {}, 20, 0, "1", "04520", 0.5661, 1.1821, nullptr, 0},
        // I639: MDC 01 PDC 1F; rep (01, 1F) -> 0155. 01550: RW0D 1.0532,
        // RW 1.1574, WTLOS 3.43 (lt 2), OT 10, MDF 1.00.
        // LOS 2: 1.0532 + 0.1042 / 2 = 1.1053.
        Admission{"I639_los2", "F", 70, kNo, kNo, {"I639"}, {}, 2, 0, "1", "01550", 1.1574, 1.1053, nullptr, 0},
        // LOS 40: type M ("55"), RW >= 0.7: c1 0.1212, c2 0.0743; T1 10,
        // T2 min(10, 19) = 10: 1.1574 + 1.212 + 0.743 = 3.1124.
        Admission{"I639_los40", "F", 70, kNo, kNo, {"I639"}, {}, 40, 0, "1", "01550", 1.1574, 3.1124, nullptr, 0},
        // I500: MDC 05 PDC 5C; rep (05, 5C) -> 0555. 05550: RW 0.6831,
        // WTLOS 3.36 (lt 2), OT 10; LOS 5 within 3..11: RW.
        Admission{"I500", "M", 60, kNo, kNo, {"I500"}, {}, 5, 0, "1", "05550", 0.6831, 0.6831, nullptr, 0},
        // A419: MDC 18 PDC 18A; age 45 = 16425 days -> age point 6570, and
        // dc_age has A419 only at 0, 28, 3650; rep (18, 18A) -> 1850; the
        // transfer table turns 1850 into 1872 for discharge type 4.
        // 18720: RW0D = RW 0.6371, WTLOS 2.54 (lt 1), OT 8; LOS 5: RW.
        Admission{"A419_transfer", "M", 45, kNo, kNo, {"A419"}, {}, 5, 0, "4", "18720", 0.6371, 0.6371, nullptr, 0},
        // Age 5 = 1825 days -> age point 28; dc_age (A419, 28, M) -> 1851.
        // 18510: RW 0.3535, WTLOS 2.99 (lt 1), OT 9; LOS 4: RW.
        Admission{"A419_child", "M", 5, kNo, kNo, {"A419"}, {}, 4, 0, "1", "18510", 0.3535, 0.3535, nullptr, 0},
        // K297: MDC 06 PDC 6M; dc_age only at 0 and 28; adult: rep (06, 6M)
        // -> 0664. 06640: RW 0.2686, WTLOS 1.82 (lt 1), OT 5, MDF 0.17.
        // LOS 12: type M, RW < 0.7; T1 min(5, 6) = 5, T2 min(5, 1) = 1:
        // 0.2686 + 0.077 * 0.17 * 5 + 0.048 * 0.17 * 1 = 0.34221 -> 0.3422.
        Admission{"K297_adult", "F", 30, kNo, kNo, {"K297"}, {}, 12, 0, "1", "06640", 0.2686, 0.3422, nullptr, 0},
        // Age 1 = 365 days -> age point 28: dc_age (K297, 28, M) -> 0665.
        // 06650: RW0D = RW 0.2085, lt 1; LOS 2 short: 0.2085.
        Admission{"K297_child", "M", 1, kNo, kNo, {"K297"}, {}, 2, 0, "1", "06650", 0.2085, 0.2085, nullptr, 0},
        // A090: MDC 06 PDC 6G; age 5 -> point 28: dc_age -> 0658. 06580:
        // RW 0.2660, WTLOS 2.29 (lt 1), OT 7, MDF 0.83. LOS 10: T1 2:
        // 0.2660 + 0.077 * 0.83 * 2 = 0.39382 -> 0.3938.
        Admission{"A090_child", "F", 5, kNo, kNo, {"A090"}, {}, 10, 0, "1", "06580", 0.2660, 0.3938, nullptr, 0},
        // Adult: rep (06, 6G) -> 0657. 06570: RW 0.3229, lt 1, OT 6; LOS 3: RW.
        Admission{"A090_adult", "F", 25, kNo, kNo, {"A090"}, {}, 3, 0, "1", "06570", 0.3229, 0.3229, nullptr, 0},
        // N390: MDC 11 PDC 11D; rep (11, 11D) -> 1154. 11540: RW 0.6181,
        // WTLOS 3.98 (lt 2), OT 12; LOS 4: RW.
        Admission{"N390", "F", 30, kNo, kNo, {"N390"}, {}, 4, 0, "1", "11540", 0.6181, 0.6181, nullptr, 0},
        // E119: MDC 10 PDC 10F; rep -> 1056. 10560: RW 0.4104, OT 8, MDF 0.80.
        // LOS 30: T1 8, T2 min(8, 13) = 8; 0.4104 + 0.077 * 0.8 * 8 +
        // 0.048 * 0.8 * 8 = 1.2104.
        Admission{"E119_long", "M", 55, kNo, kNo, {"E119"}, {}, 30, 0, "1", "10560", 0.4104, 1.2104, nullptr, 0},
        // F200: MDC 19 PDC 19B; rep -> 1951. 19510: RW 0.8606, OT 28, MDF
        // 0.47. LOS 60: T1 28, T2 min(28, 3) = 3; RW >= 0.7: 0.8606 +
        // 0.1212 * 0.47 * 28 + 0.0743 * 0.47 * 3 = 2.560355 -> 2.5604.
        Admission{"F200_long", "M", 35, kNo, kNo, {"F200"}, {}, 60, 0, "1", "19510", 0.8606, 2.5604, nullptr, 0},
        // M545: MDC 08 PDC 8H; rep -> 0857. 7 days less 2 leave days: LOS 5.
        // 08570: RW 0.6868, WTLOS 4.15 (lt 2), OT 12: RW.
        Admission{"M545_leave", "F", 50, kNo, kNo, {"M545"}, {}, 7, 2, "1", "08570", 0.6868, 0.6868, nullptr, 0},
        // L031: MDC 09 PDC 9G; dc_age only up to point 5475; adult: rep
        // (09, 9G) -> 0956. 09560: RW 0.6930, OT 13, MDF 0.78. LOS 16: T1 2:
        // 0.6930 + 0.077 * 0.78 * 2 = 0.81312 -> 0.8131.
        Admission{"L031_adult", "M", 40, kNo, kNo, {"L031"}, {}, 16, 0, "1", "09560", 0.6930, 0.8131, nullptr, 0},
        // Age 16 = 5840 days -> point 5475: dc_age (L031, 5475, M) -> 0957.
        // 09570: RW 0.3596, lt 1, OT 9; LOS 3: RW.
        Admission{"L031_teen", "M", 16, kNo, kNo, {"L031"}, {}, 3, 0, "1", "09570", 0.3596, 0.3596, nullptr, 0},
        // N40: MDC 12 PDC 12B, SEX M; rep -> 1251. 12510: RW 0.6855 (= RW0D).
        Admission{"N40", "M", 70, kNo, kNo, {"N40"}, {}, 4, 0, "1", "12510", 0.6855, 0.6855, nullptr, 0},
        // H050: MDC 02 PDC 2A; rep (02, 2A) -> 0252; above 54 years the
        // built-in age rule makes it 0251. 02510: RW0D 0.7301, RW 0.8691,
        // WTLOS 6.47 (lt 3); LOS 3: 0.7301 + 0.139 * 2 / 3 = 0.82277 -> 0.8228.
        Admission{"H050_55plus", "F", 60, kNo, kNo, {"H050"}, {}, 3, 0, "1", "02510", 0.8691, 0.8228, nullptr, 0},
        // Age 54 keeps 0252. 02520: RW0D 0.4969, RW 0.5460, lt 2; LOS 3: RW.
        Admission{"H050_54", "F", 54, kNo, kNo, {"H050"}, {}, 3, 0, "1", "02520", 0.5460, 0.5460, nullptr, 0},
        // I214: MDC 05 PDC 5A; rep -> 0553; no other code in the built-in
        // list: stays 0553. 05530: RW0D 0.9460, RW 1.0396, lt 2; LOS 3: RW.
        Admission{"I214", "M", 60, kNo, kNo, {"I214"}, {}, 3, 0, "1", "05530", 1.0396, 1.0396, nullptr, 0},
        // With the other code I500 (in the built-in list), discharge type 1:
        // 0553 -> 0552. 05520: RW 1.5851, WTLOS 4.86 (lt 2); LOS 3: RW.
        Admission{"I214_I500", "M", 60, kNo, kNo, {"I214", "I500"}, {}, 3, 0, "1", "05520", 1.5851, 1.5851, nullptr, 0},
        // Discharge type 4: the adjustment keeps 0553, the transfer table
        // gives 0569. 05690: RW 0.6719, WTLOS 1.81 (lt 1), OT 5; LOS 3: RW.
        Admission{"I214_I500_transfer", "M", 60, kNo, kNo, {"I214", "I500"}, {}, 3, 0, "4", "05690", 0.6719, 0.6719, nullptr, 0},
        // B24: MDC 25 PDC 25A, HIV_AX E; rep (25, 25A) -> 2553; the HIV rule
        // walks B24 (E): letter E -> 2553. 25530: RW0D 0.5926, RW 0.6512,
        // WTLOS 3.20 (lt 2); LOS 2: 0.5926 + 0.0586 / 2 = 0.6219.
        Admission{"B24", "M", 35, kNo, kNo, {"B24"}, {}, 2, 0, "1", "25530", 0.6512, 0.6219, nullptr, 0},
        // With J189 (HIV_AX D): letter D -> 2552. 25520: RW 1.4386, WTLOS
        // 6.63 (lt 3), OT 20; LOS 7: RW.
        Admission{"B24_J189", "M", 35, kNo, kNo, {"B24", "J189"}, {}, 7, 0, "1", "25520", 1.4386, 1.4386, nullptr, 0},
        // Discharge type 4: 2552 -> 2554 (transfer table). 25540: RW 1.2563,
        // WTLOS 5.07 (lt 2), OT 15; LOS 7: RW.
        Admission{"B24_J189_transfer", "M", 35, kNo, kNo, {"B24", "J189"}, {}, 7, 0, "4", "25540", 1.2563, 1.2563, nullptr, 0},
        // Dagger A010 with asterisk G01 (a1_swap): G01 becomes the principal
        // code: MDC 01 PDC 1K; rep -> 0159. 01590: RW0D 1.1813, RW 1.4063,
        // WTLOS 7.15 (lt 3); LOS 3: 1.1813 + 0.225 * 2 / 3 = 1.3313.
        Admission{"A010_G01_swap", "M", 30, kNo, kNo, {"A010", "G01"}, {}, 3, 0, "1", "01590", 1.4063, 1.3313, nullptr, 0},
        // K352 without sex: warning 0x20 only (K352's row has SEX B, so no
        // error); rep (06, 6J) -> 0660. 06600: RW 0.9094, lt 2; LOS 3: RW.
        Admission{"K352_no_sex", nullptr, 30, kNo, kNo, {"K352"}, {}, 3, 0, "1", "06600", 0.9094, 0.9094, nullptr, 0x20},

        // ---- Chemotherapy and radiotherapy ----
        // C509: MDC 09 PDC 9E (in the 0004 list, but no procedure of 4100-
        // 4109). 9925 with Z511: chemotherapy alone -> the built-in
        // fallback (09, 9E) -> 0961. 09610: RW 1.2020, WTLOS 1.20 (lt 1),
        // OT 4, MDF 1.00. LOS 8: T1 3, T2 0; 1.2020 + 0.1212 * 3 = 1.5656.
        Admission{"C509_chemo", "F", 50, kNo, kNo, {"C509", "Z511"}, {"9925"}, 8, 0, "1", "09610", 1.2020, 1.5656, nullptr, 0},
        // 9224 (radiotherapy list) with Z510: (9E) -> 0962. 09620: RW0D
        // 2.1929, RW 3.6548, WTLOS 16.26 (lt 6); LOS 2: 2.1929 + 1.4619 / 6
        // = 2.43655, an exact half -> 2.4366.
        Admission{"C509_radio", "F", 50, kNo, kNo, {"C509", "Z510"}, {"9224"}, 2, 0, "1", "09620", 3.6548, 2.4366, nullptr, 0},
        // Both: (9E) -> 0960, a single-level DC (band digit 9). 09609: RW
        // 8.8533, WTLOS 27.56 (lt 10), OT 83; LOS 30: RW.
        Admission{"C509_chemo_radio", "F", 50, kNo, kNo, {"C509", "Z511", "Z510"}, {"9925", "9224"}, 30, 0, "1", "09609", 8.8533, 8.8533, nullptr, 0},

        // ---- Pre-MDC: tracheostomy ----
        // 311 on a stay of 22 days or more, no procedure of the 0012 list,
        // no 9672 -> 0011. 00110: RW0D 0, RW 16.1588, WTLOS 41.17 (lt 14),
        // OT 124; LOS 25: RW.
        Admission{"trach", "M", 60, kNo, kNo, {"J189"}, {"311"}, 25, 0, "1", "00110", 16.1588, 16.1588, nullptr, 0},
        // With 9672 -> 0010. 00100: RW 22.4104, WTLOS 46.25 (lt 16); LOS 30: RW.
        Admission{"trach_vent", "M", 60, kNo, kNo, {"J189"}, {"311", "96.72"}, 30, 0, "1", "00100", 22.4104, 22.4104, nullptr, 0},

        // ---- Newborns (age_days < 28, principal MDC 15, no procedure) ----
        // P220: MDC 15, PDC empty. Discharge type 1, class 0, 3.0 kg -> 1554.
        // 15540: RW 0.2802 (= RW0D), OT 9, MDF 0.51. LOS 12: T1 2; RW < 0.7:
        // 0.2802 + 0.077 * 0.51 * 2 = 0.35874 -> 0.3587.
        Admission{"newborn_3000g", "M", kNo, 2, 3000, {"P220"}, {}, 12, 0, "1", "15540", 0.2802, 0.3587, nullptr, 0},
        // 1.2 kg -> 1552. 15520: RW 1.6906, WTLOS 10.66 (lt 4), OT 32; LOS 10: RW.
        Admission{"newborn_1200g", "F", kNo, 3, 1200, {"P220"}, {}, 10, 0, "1", "15520", 1.6906, 1.6906, nullptr, 0},
        // 0.8 kg (given in kg) -> 1551, level 0; single-level DC: 15519.
        // RW0D 2.7986, RW 5.3819, WTLOS 20.26 (lt 7); LOS 2: 2.7986 +
        // 2.5833 / 7 = 3.16764... -> 3.1676.
        Admission{"newborn_800g", "F", kNo, 1, 0.8, {"P220"}, {}, 2, 0, "1", "15519", 5.3819, 3.1676, nullptr, 0},
        // 2.0 kg -> 1553. 15530: RW 0.3342 (= RW0D); LOS 3: RW.
        Admission{"newborn_2000g", "M", kNo, 5, 2000, {"P220"}, {}, 3, 0, "1", "15530", 0.3342, 0.3342, nullptr, 0},
        // Discharge type 9 (died), class 0 -> 1555 with level 0; single-level:
        // 15559, RW0D 0.4186; LOS 1: RW0D.
        Admission{"newborn_died", "M", kNo, 1, 3100, {"P220"}, {}, 1, 0, "9", "15559", 0.4186, 0.4186, nullptr, 0},

        // ---- Multiple trauma ----
        // S7200: TRAUMA 8 (in both trauma lists); S270: TRAUMA 2. Two trauma
        // codes, no procedure sites: 2450 (no trauma procedures). 24500: RW
        // 1.9728, WTLOS 5.89 (lt 2), OT 18; LOS 5: RW.
        Admission{"trauma", "M", 30, kNo, kNo, {"S7200", "S270"}, {}, 5, 0, "1", "24500", 1.9728, 1.9728, nullptr, 0},

        // ---- Obstetric [special rules: the delivery rule] ----
        // O998 (MDC 14 PDC 14B, female) has crosswalk rows; the greatest
        // partner among J189 (0452) and N390 (1154) is N390. The delivery
        // rule finds no delivery code; no dc_medical or rep row for O998: no
        // DC, so the fallback 1154 with pcl 0. 11540: RW 0.6181; LOS 3:
        // lt 2: 0.5625 + 0.0556 * 2 / 2 = 0.6181.
        Admission{"O998_crosswalk", "F", 30, kNo, kNo, {"O998", "J189", "N390"}, {}, 3, 0, "1", "11540", 0.6181, 0.6181, nullptr, 0},
        // O800 (vaginal delivery code, MDC 14 PDC 14A), no procedure: 1450.
        // 14500: RW 0.4377, OT 8, MDF 0.53; LOS 12: type M ("50"), T1 3:
        // 0.4377 + 0.077 * 0.53 * 3 = 0.56013 -> 0.5601.
        Admission{"O800_vaginal", "F", 25, kNo, kNo, {"O800"}, {}, 12, 0, "1", "14500", 0.4377, 0.5601, nullptr, 0},
        // O821 with caesarean 741 -> 1401. 14010: RW 1.3929, WTLOS 3.99
        // (lt 2), OT 12; LOS 4: RW.
        Admission{"O821_caesarean", "F", 28, kNo, kNo, {"O821"}, {"741"}, 4, 0, "1", "14010", 1.3929, 1.3929, nullptr, 0},

        // ---- Surgical [special rules: exclusion lists, medical_dc_rules] ----
        // K802 (07, 7E) with 5123 (PROCGR 4, MMDC 07): dc_surg (07, 7E,
        // 5123) -> 0710, not the pair text 0755; no rule changes 0710 (5123
        // is not in the 0709 list). 07100: RW0D 2.2887, RW 2.5151, WTLOS
        // 3.72 (lt 2); LOS 2: 2.2887 + 0.2264 / 2 = 2.4019.
        Admission{"K802_5123", "F", 45, kNo, kNo, {"K802"}, {"51.23"}, 2, 0, "1", "07100", 2.5151, 2.4019, nullptr, 0},
        // LOS 20 > OT 11 + 1: type P ("10"), RW >= 2.0: c1 0.158, MDF 0.80;
        // T1 8, T2 0: 2.5151 + 0.158 * 0.8 * 8 = 3.5263.
        Admission{"K802_5123_long", "F", 45, kNo, kNo, {"K802"}, {"5123"}, 20, 0, "1", "07100", 2.5151, 3.5263, nullptr, 0},
        // K358 (06, 6J) with 4709: dc_surg (06, 6J, 4709) -> 0607; K358 is
        // not in the 0632 list. 06070: RW 1.2127, lt 2; LOS 3: RW.
        Admission{"K358_4709", "M", 20, kNo, kNo, {"K358"}, {"4709"}, 3, 0, "1", "06070", 1.2127, 1.2127, nullptr, 0},
        // K352 is in the 0632 list: 0607 -> 0632. 06320: RW 1.7179, WTLOS
        // 5.25 (lt 2); LOS 3: RW.
        Admission{"K352_4709", "M", 20, kNo, kNo, {"K352"}, {"4709"}, 3, 0, "1", "06320", 1.7179, 1.7179, nullptr, 0},

        // ---- Error DRGs ----
        Admission{"no_principal", "M", 45, kNo, kNo, {}, {}, 3, 0, "1", "26509", 0, 0, "Err 1: no principal diagnosis", 0},
        // J1899 is no c63i10 code.
        Admission{"invalid_principal", "M", 45, kNo, kNo, {"J18.99"}, {}, 3, 0, "1", "26509", 0, 0, "Err 2: invalid principal diagnosis", 0},
        // Z511: ACCPDX N.
        Admission{"unacceptable_principal", "M", 45, kNo, kNo, {"Z511"}, {}, 3, 0, "1", "26519", 0, 0, "Err 3: unacceptable principal diagnosis", 0},
        // H251: AGEMIN 31.
        Admission{"principal_age", "M", 20, kNo, kNo, {"H251"}, {}, 3, 0, "1", "26509", 0, 0, "Err 4: pdx not valid for age", 0},
        // N40: SEX M.
        Admission{"principal_sex", "F", 70, kNo, kNo, {"N40"}, {}, 3, 0, "1", "26509", 0, 0, "Err 5: pdx not valid for sex", 0},
        Admission{"age_130", "M", 130, kNo, kNo, {"J189"}, {}, 3, 0, "1", "26539", 0, 0, "Err 6: age error", 0},
        // A newborn without an admission weight.
        Admission{"newborn_no_weight", "M", kNo, 3, kNo, {"P220"}, {}, 3, 0, "1", "26509", 0, 0,
                  "Err 10: ungroupable: admission weight error", 0},
        // O998 with no crosswalk partner among its secondary codes: no DC;
        // sex and discharge type valid. [special rules: the delivery rule]
        Admission{"O998_no_dc", "F", 30, kNo, kNo, {"O998"}, {}, 3, 0, "1", "26509", 0, 0, "Err 2: no DC for this case", 0},
        // The same with discharge type 6: warning 0x40 and error 8.
        Admission{"O998_no_dc_type6", "F", 30, kNo, kNo, {"O998"}, {}, 3, 0, "6", "26509", 0, 0,
                  "Err 8: ungroupable: discharge type error", 0x40}),
    [](const ::testing::TestParamInfo<Admission>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrin::grouper
