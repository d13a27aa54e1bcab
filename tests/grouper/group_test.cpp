// Grouping on small synthetic tables: validation, warnings, error DRGs, the
// dagger/asterisk swap, the crosswalk fallback, complication levels, DRG
// levels and the adjusted relative weight.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "group_testutil.h"
#include "grouper/complication_level.h"
#include "grouper/group.h"
#include "grouper/group_context.h"

namespace kavrin::grouper {
namespace {

using testing::adult_case;
using testing::TablesBuilder;

// The tests compare these texts with the warnings as whole strings, and in order, so a change of
// wording on either side must be made on both.
constexpr const char* kSdxInvalid = "SDx ใช้ไม่ได้ หรือซ้ำกับ PDx หรือซ้ำกันเอง";
constexpr const char* kSdxAge = "SDx ไม่เหมาะกับอายุ";
constexpr const char* kSdxSex = "SDx ไม่เหมาะกับเพศ";
constexpr const char* kProcInvalid = "Proc ใช้ไม่ได้ หรือซ้ำกันเอง";
constexpr const char* kProcSex = "Proc ไม่เหมาะกับเพศ";
constexpr const char* kSexMissing = "ไม่มีข้อมูลเพศ หรือใช้รหัสนอกเหนือที่กำหนด";
constexpr const char* kDischType = "ไม่มีประเภทการจำหน่าย หรือใช้รหัสนอกเหนือที่กำหนด";
constexpr const char* kAdmitDate = "ไม่มีวันที่/เวลารับไว้ หรือไม่ถูกต้อง";
constexpr const char* kDischDate = "ไม่มีวันที่/เวลาจำหน่าย หรือไม่ถูกต้อง";

// J189 (MDC 04) groups medically to DC 0452, levels 0 to 4.
GrouperTables small_tables(TablesBuilder b = {}) {
  // The builder comes in by value: a test adds its own rows first, and the shared rows are then
  // added to that copy, so the caller's builder is left as it was.
  b.icd("J189", "04", "4A");
  b.medical("J189", "0452", 0);
  // Five rows, 04520 to 04524, with different weights, so that the last digit of a result shows
  // which level was chosen.
  for (int level = 0; level <= 4; ++level)
    b.drg("0452" + std::to_string(level), 0.4 + level * 0.1, 0.6 + level * 0.2, 6, 10);
  // The reference that icd returns lets a row be changed in place. These two codes are marked cc
  // because the complication level tests count them as complications.
  b.icd("I10", "05", "5A").cc = 1;
  b.icd("E119", "10", "10A").cc = 1;
  // From here to N47 each row carries one restriction, so a case that uses the code trips that
  // check alone: sex, age in years, age in days, or use as principal.
  b.icd("N40", "12", "12A").sex = "M";
  b.icd("O800", "14", "14B").sex = "F";
  b.icd("P070", "15", "15A").agemax = 0;
  b.icd("R54", "23", "23A").agemin = 60;
  b.icd("Z380", "15", "15A").agedmin = 30;
  // R69 is a known code that may not be principal, which separates error 3 from error 2 for an
  // unknown code.
  b.icd("R69", "23", "23A").accpdx = "N";
  b.icd("N47", "12", "12A").sex = "M";  // a male-only principal
  b.proc("8622");
  b.proc("6529").sex = "F";
  return b.finish();
}

// The change is applied to a fresh adult J189 case, and expected is the complete warning list, so
// an extra warning fails the test as surely as a missing one.
struct WarningCase {
  const char* name;
  std::function<void(GroupCase&)> change;
  std::vector<std::string> expected;
};

TEST(GroupWarnings, SetInBitOrder) {
  const GrouperTables t = small_tables();
  const std::vector<WarningCase> cases{
      {"clean case", [](GroupCase&) {}, {}},
      {"unknown secondary", [](GroupCase& c) { c.diagnoses.push_back({"ZZZ9", 2}); }, {kSdxInvalid}},
      {"external cause unknown", [](GroupCase& c) { c.diagnoses.push_back({"v01.1", 2}); }, {}},
      {"empty secondary", [](GroupCase& c) { c.diagnoses.push_back({" ", 2}); }, {kSdxInvalid}},
      {"secondary equals principal", [](GroupCase& c) { c.diagnoses.push_back({"j18.9", 2}); }, {kSdxInvalid}},
      {"same secondary twice", [](GroupCase& c) {
         // A valid secondary given twice raises nothing, although the text of kSdxInvalid also
         // speaks of repeats; a repeat of the principal does raise it. The types 2 and 3 differ
         // here and both count as secondary.
         c.diagnoses.push_back({"I10", 2});
         c.diagnoses.push_back({"I10", 3});
       }, {}},
      {"secondary sex", [](GroupCase& c) { c.diagnoses.push_back({"O800", 2}); }, {kSdxSex}},
      {"secondary age", [](GroupCase& c) { c.diagnoses.push_back({"R54", 2}); }, {kSdxAge}},
      {"secondary age in days", [](GroupCase& c) {
         c.age = 0;
         c.diagnoses.push_back({"Z380", 2});  // 0 years = 0 days, below 30
       }, {kSdxAge}},
      {"unknown procedure", [](GroupCase& c) { c.procedures.push_back("9999"); }, {kProcInvalid}},
      {"procedure sex", [](GroupCase& c) { c.procedures.push_back("6529"); }, {kProcSex}},
      {"sex missing", [](GroupCase& c) { c.sex.reset(); }, {kSexMissing}},
      {"sex not M or F", [](GroupCase& c) { c.sex = "1"; }, {kSexMissing}},
      {"discharge type trimmed", [](GroupCase& c) { c.disch_type = " 2 "; }, {}},
      {"discharge type 6", [](GroupCase& c) { c.disch_type = "6"; }, {kDischType}},
      {"discharge type absent", [](GroupCase& c) { c.disch_type.reset(); }, {kDischType}},
      {"admit with dashes", [](GroupCase& c) { c.admit = "2026-07-01"; }, {kAdmitDate}},
      {"discharge absent", [](GroupCase& c) { c.discharge.reset(); }, {kDischDate}},
      {"all at once", [](GroupCase& c) {
         // The faults are set in another order than the warnings come out: sex is changed first,
         // yet the secondary diagnosis and procedure warnings lead the list. The order is
         // therefore fixed by the warning, not by the case.
         c.sex = "U";
         c.disch_type = "7";
         c.admit.reset();
         c.discharge = "x";
         c.diagnoses.push_back({"R54", 2});
         c.diagnoses.push_back({"ZZZ", 2});
         c.procedures = {"9999"};
       }, {kSdxInvalid, kSdxAge, kProcInvalid, kSexMissing, kDischType, kAdmitDate, kDischDate}},
  };
  for (const WarningCase& wc : cases) {
    SCOPED_TRACE(wc.name);
    // Built anew for every entry, so that one change cannot leak into the next.
    GroupCase c = adult_case("J189");
    wc.change(c);
    GroupResult r = group(c, t);
    EXPECT_EQ(r.warnings, wc.expected);
  }
}

// Twelve valid codes fill the allowance. If the repeated K10 used up a place, or the thirteenth
// distinct code were still checked, the outcome would be hard to tell apart, so the last code is
// an unknown one: reading it would raise kSdxInvalid.
TEST(GroupWarnings, ThirteenthDistinctSecondaryIsIgnored) {
  TablesBuilder b;
  std::vector<std::string> sdx;
  for (int i = 0; i < 12; ++i) {
    // K10 to K21, each given a row so that none of the twelve raises a warning itself.
    sdx.push_back("K" + std::to_string(10 + i));
    b.icd(sdx.back(), "06", "6A");
  }
  const GrouperTables t = small_tables(b);
  sdx.push_back("K10");    // a repeat does not count
  sdx.push_back("UNKNOWN");  // the 13th distinct code
  GroupResult r = group(adult_case("J189", sdx), t);
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_TRUE(r.valid);
}

// drg is the error DRG expected and error the single message. The fields that must be blank or
// zero are the same for every entry and are checked in the loop.
struct ErrorCase {
  const char* name;
  std::function<void(GroupCase&)> change;
  const char* drg;
  const char* error;
};

// A case reports one error even when several apply. In these entries error 3 gives DRG 26519,
// error 6 gives 26539 and the others give 26509.
TEST(GroupErrors, SmallestErrorNumberWins) {
  const GrouperTables t = small_tables();
  const std::vector<ErrorCase> cases{
      {"no principal", [](GroupCase& c) { c.diagnoses[0].dtype = 2; }, "26509", "Err 1: no principal diagnosis"},
      {"unknown principal and age 130", [](GroupCase& c) {
         // Errors 2 and 6 both apply here; the smaller number is reported, and the DRG is 26509
         // rather than the 26539 of an age error.
         c.diagnoses[0].code = "XYZ";
         c.age = 130;
       }, "26509", "Err 2: invalid principal diagnosis"},
      {"unacceptable principal", [](GroupCase& c) { c.diagnoses[0].code = "R69"; }, "26519",
       "Err 3: unacceptable principal diagnosis"},
      {"principal age", [](GroupCase& c) { c.diagnoses[0].code = "R54"; }, "26509", "Err 4: pdx not valid for age"},
      {"principal age in days", [](GroupCase& c) {
         // 20 days is below the 30-day minimum of Z380. The weight of 3000 grams keeps the newborn
         // weight check out of the case.
         c.diagnoses[0].code = "Z380";
         c.age_days = 20;
         c.adm_w = 3000;
       }, "26509", "Err 4: pdx not valid for age"},
      {"principal sex", [](GroupCase& c) { c.diagnoses[0].code = "O800"; }, "26509", "Err 5: pdx not valid for sex"},
      {"age 125", [](GroupCase& c) { c.age = 125; }, "26539", "Err 6: age error"},
      {"age -1", [](GroupCase& c) { c.age = -1; }, "26539", "Err 6: age error"},
      {"no age", [](GroupCase& c) { c.age.reset(); }, "26539", "Err 6: age error"},
      {"sex missing, sex-specific principal", [](GroupCase& c) {
         // N47 is for males only, but a missing sex is not taken as a mismatch: error 5 has the
         // smaller number and would have won over error 7.
         c.diagnoses[0].code = "N47";
         c.sex.reset();
       }, "26509", "Err 7: ungroupable: sex error"},
      {"los -1 with valid dates", [](GroupCase& c) { c.los = -1; }, "26509", "Err 9: length of stay error"},
      {"newborn without weight", [](GroupCase& c) {
         // With the age in years removed, the 10 days alone make the case a newborn, which then
         // needs an admission weight.
         c.age.reset();
         c.age_days = 10;
       }, "26509", "Err 10: ungroupable: admission weight error"},
      {"newborn of 0.299 kg", [](GroupCase& c) {
         // 299 is read as grams, 0.299 kg, just under the 0.3 kg that the boundary test below
         // accepts.
         c.age = 0;
         c.adm_w = 299;
       }, "26509", "Err 10: ungroupable: admission weight error"},
  };
  for (const ErrorCase& ec : cases) {
    SCOPED_TRACE(ec.name);
    GroupCase c = adult_case("J189");
    ec.change(c);
    GroupResult r = group(c, t);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.drg, ec.drg);
    EXPECT_EQ(r.errors, std::vector<std::string>{ec.error});
    EXPECT_EQ(r.drg_name, "");
    EXPECT_EQ(r.mdc, "");
    EXPECT_EQ(r.rw, 0);
    EXPECT_EQ(r.adjrw, 0);
    EXPECT_EQ(r.pcl, 0);
    // The stay is still reported with an error, while the name, MDC, weights and level are
    // cleared. For los -1 it is the computed stay, not the raw -1.
    EXPECT_EQ(r.los, length_of_stay(c));
  }
}

// These values sit on the accepted side of the limits in the table above: age 124 against 125, and
// 0.3 kg against 0.299 kg.
TEST(GroupErrors, BoundariesThatStillGroup) {
  const GrouperTables t = small_tables();
  GroupCase old = adult_case("J189");
  old.age = 124;
  EXPECT_TRUE(group(old, t).valid);
  GroupCase newborn = adult_case("J189");
  newborn.age.reset();
  newborn.age_days = 10;
  newborn.adm_w = 2800;  // grams
  // adm_w holds either unit: 2800 is taken as grams and divided by 1000, while 0.3 further down is
  // taken as kilograms.
  EXPECT_EQ(newborn_weight_kg(newborn), 2.8);
  // Only error 10 is ruled out, since this test is about the weight and not about whether a
  // newborn with J189 groups.
  EXPECT_NE(group(newborn, t).error_code, 10);
  newborn.adm_w = 0.3;  // kilograms
  EXPECT_NE(group(newborn, t).error_code, 10);
}

// When no DC is found, the reason given is the sex if it is missing, else the discharge type if it
// is invalid, else error 2. The case collects its faults step by step to show that order.
TEST(GroupErrors, NoDcDependsOnSexThenDischargeType) {
  TablesBuilder b;
  b.icd("K359", "06", "6B");  // no DC for it anywhere
  const GrouperTables t = small_tables(b);
  GroupCase c = adult_case("K359");
  GroupResult r = group(c, t);
  EXPECT_EQ(r.drg, "26509");
  EXPECT_EQ(r.errors, std::vector<std::string>{"Err 2: no DC for this case"});
  EXPECT_EQ(r.error_code, 2);
  // The bad discharge type now explains the missing DC as error 8, and its warning is reported as
  // well.
  c.disch_type = "6";
  r = group(c, t);
  EXPECT_EQ(r.errors, std::vector<std::string>{"Err 8: ungroupable: discharge type error"});
  EXPECT_EQ(r.warnings, std::vector<std::string>{kDischType});
  // Discharge type 6 is still set, so both reasons hold and the sex takes precedence.
  c.sex.reset();
  r = group(c, t);
  EXPECT_EQ(r.errors, std::vector<std::string>{"Err 7: ungroupable: sex error"});
}

// An explanation must name the step that decided: validation stopping the
// case, or the DC assignment running and finding no DC.
TEST(GroupErrors, TraceTellsAValidationStopFromAnAssignmentWithoutDc) {
  TablesBuilder b;
  b.icd("K359", "06", "6B");  // no DC for it anywhere
  const GrouperTables t = small_tables(b);
  // One trace serves both calls. The first leaves assigned true, so the second check also proves
  // that group resets it when validation stops the case.
  GroupTrace trace;
  GroupCase no_dc = adult_case("K359");
  EXPECT_EQ(group(no_dc, t, &trace).errors, std::vector<std::string>{"Err 2: no DC for this case"});
  EXPECT_TRUE(trace.assigned);
  EXPECT_EQ(trace.dc, "");

  GroupCase unknown = adult_case("XYZ");
  EXPECT_EQ(group(unknown, t, &trace).errors, std::vector<std::string>{"Err 2: invalid principal diagnosis"});
  EXPECT_FALSE(trace.assigned);
}

// A DC was found but its DRG has no row. Unlike the other errors this one leaves drg empty, and
// the code that was computed appears only in the message.
TEST(GroupErrors, MissingDrgRowNamesTheComputedDrg) {
  TablesBuilder b;
  b.icd("K359", "06", "6B");
  // The DC 0650 has no levels to snap to, so the level becomes 0 and the computed code is 0650
  // followed by 0.
  b.medical("K359", "0650", 3);  // DC without DRG rows: level 0
  const GrouperTables t = small_tables(b);
  GroupResult r = group(adult_case("K359"), t);
  EXPECT_FALSE(r.valid);
  EXPECT_EQ(r.drg, "");
  EXPECT_EQ(r.errors, std::vector<std::string>{"Err 2: no DRG 06500"});
  EXPECT_EQ(r.error_code, 2);
  EXPECT_EQ(r.los, 3);
}

TEST(Group, DaggerPrincipalSwapsWithAsterisk) {
  TablesBuilder b;
  b.icd("A170", "01", "1A");  // dagger
  b.icd("G01", "01", "1B");   // asterisk
  b.icd("K21", "06", "6A");
  b.medical("G01", "0452", 0);
  // The swap table maps a dagger code to the asterisk codes that may replace it. Only G01 has a
  // DC, so a DRG can come out only if the swap took place.
  b.tables().a1_swap["A170"] = {"G01"};
  const GrouperTables t = small_tables(b);
  GroupCase c = adult_case("a17.0", {"K21", "G01"});
  GroupTrace trace;
  GroupResult r = group(c, t, &trace);
  // The first valid secondary code (K21) is not an asterisk of A170: no swap.
  EXPECT_FALSE(trace.swapped);
  EXPECT_EQ(r.errors, std::vector<std::string>{"Err 2: no DC for this case"});

  // The same codes with the asterisk first. Lower case and the dot do not matter: g01 matches G01,
  // which becomes the principal and leads to 0452.
  c = adult_case("a17.0", {"g01", "K21"});
  r = group(c, t, &trace);
  EXPECT_TRUE(trace.swapped);
  EXPECT_EQ(trace.principal, "G01");
  EXPECT_EQ(r.drg, "04520");
  EXPECT_TRUE(r.valid);
}

TEST(Group, CrosswalkFallbackTakesTheGreatestPartner) {
  TablesBuilder b;
  b.icd("K359", "06", "6B");
  b.icd("K21", "06", "6A");
  b.icd("K22", "06", "6A");
  b.icd("Q00", "25", "25A");
  // K359 has no DC of its own, so the crosswalk decides. Both partners lead to 0452 but with
  // levels 1 and 3, so the last digit of the DRG tells which one was used.
  b.tables().crosswalk_dc["K359"]["K21"] = CrosswalkEntry{"0452", 1};
  b.tables().crosswalk_dc["K359"]["K22"] = CrosswalkEntry{"0452", 3};
  b.tables().crosswalk_dc["Q00"]["K22"] = CrosswalkEntry{"0452", 3};
  const GrouperTables t = small_tables(b);
  GroupTrace trace;
  GroupResult r = group(adult_case("K359", {"K21", "K22"}), t, &trace);
  EXPECT_TRUE(trace.used_fallback);
  EXPECT_EQ(trace.hint_mdc, "06");
  EXPECT_EQ(r.drg, "04523");  // K22's level 3
  // A principal of MDC 25 gets the hint only, never the fallback.
  r = group(adult_case("Q00", {"K22"}), t, &trace);
  EXPECT_FALSE(trace.used_fallback);
  EXPECT_EQ(r.errors, std::vector<std::string>{"Err 2: no DC for this case"});
}

TEST(GroupRecord, NormalisesProceduresButNotDiagnoses) {
  TablesBuilder b;
  b.proc("3893");
  const GrouperTables t = small_tables(b);
  records::Record rec;
  rec.an = "AN9";
  rec.age = 45;
  rec.sex = "M";
  rec.los = 3;
  rec.admit = "20260701";
  rec.discharge = "20260703";
  rec.disch_type = "1";
  // The leading space and the dot stay in the case built from the record. Grouping strips them
  // itself, so J189 is still found and gives 04520.
  rec.diagnoses = {{" j18.9", 1, std::nullopt}};
  rec.procedures = {{"38.93", std::nullopt}, {" 99.99 ", std::nullopt}};
  GroupCase c = make_group_case(rec);
  EXPECT_EQ(c.diagnoses[0].code, " j18.9");
  EXPECT_EQ(c.procedures, (std::vector<std::string>{"3893", "9999"}));
  EXPECT_EQ(c.age, 45);
  auto outcome = group_record(t, rec);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->drg, "04520");
  EXPECT_EQ(outcome->warnings, std::vector<std::string>{kProcInvalid});  // 9999 only
  EXPECT_TRUE(outcome->valid);
  EXPECT_EQ(outcome->los, 3);

  // los -1 is raised to 1 for the stay computed from the dates.
  rec.los = -1;
  // The error clears the DRG name, MDC and weights, but the procedure warning stays beside it.
  outcome = group_record(t, rec);
  EXPECT_EQ(*outcome, (GroupOutcome{"26509", "", "", {"Err 9: length of stay error"}, {kProcInvalid},
                                    0, 0, 0, 1, false}));
}

// ---- Complication level ----

struct LevelCase {
  // The codes are the secondaries of a J189 case, and pcl is the level read from the trace, before
  // it becomes the last digit of the DRG.
  const char* name;
  std::vector<std::string> sdx;
  std::int64_t pcl;
};

TEST(ComplicationLevel, GeneralRule) {
  TablesBuilder b;
  b.weight("0452", "J189", 2);
  b.weight("0452", "I10", 3);
  b.weight("0452", "E119", 2);
  b.icd("K21", "06", "6A").cc = 1;
  b.weight("0452", "K21", 4);
  // The pair has a direction: the first code is dropped when the second has already been accepted,
  // and the reverse is not implied.
  b.exclude("K21", "I10");  // K21 is no complication beside I10 ...
  b.icd("J90", "04", "4A").cc = 1;
  b.weight("0452", "J90", 1);  // same class as the principal, lower weight
  GrouperTables t = small_tables(b);
  // The female rows are a separate table, so the class is set in both; at() throws if a code has
  // no row. Sharing class J18 with the principal is what keeps J90, with weight 1 against 2, from
  // counting.
  for (auto* rows : {&t.icd10_rows, &t.icd10_rows_female}) {
    rows->at("J189").maincc = "J18";
    rows->at("J90").maincc = "J18";
  }
  const std::vector<LevelCase> cases{
      {"none", {}, 0},
      // W = 2, offset 1: f(3) = level of 3 + 2 - 1 = 4 -> 2.
      {"one", {"I10"}, 2},
      // d = 2 + 3 + 2 - 1 - 1 = 5 -> 3; f(3) = 2, f(2) = 1.
      {"two", {"I10", "E119"}, 3},
      // K21 (4) ranks first; I10 is accepted after it because only
      // (K21, I10) is listed, not (I10, K21).
      {"exclusion is ordered", {"I10", "K21"}, 4},
      {"same class, lower weight", {"J90"}, 0},
  };
  for (const LevelCase& lc : cases) {
    SCOPED_TRACE(lc.name);
    GroupTrace trace;
    GroupResult r = group(adult_case("J189", lc.sdx), t, &trace);
    EXPECT_EQ(trace.pcl, lc.pcl);
    // 0452 has rows for levels 0 to 4, so each level here has its own DRG and the digit equals the
    // level.
    EXPECT_EQ(r.drg, "0452" + std::to_string(std::min<std::int64_t>(lc.pcl, 4)));
  }
}

// Ranking goes by weight, not by place in the case: I10 (3) comes before E119 (2) although it is
// listed second. Had both counted, the level would be 3, as in the general rule test.
TEST(ComplicationLevel, LowerRankedExcludedEntryIsDropped) {
  TablesBuilder b;
  b.weight("0452", "J189", 2);
  b.weight("0452", "I10", 3);
  b.weight("0452", "E119", 2);
  b.exclude("E119", "I10");  // the second-ranked one is excluded by the first
  const GrouperTables t = small_tables(b);
  GroupTrace trace;
  group(adult_case("J189", {"E119", "I10"}), t, &trace);
  EXPECT_EQ(trace.pcl, 2);  // I10 alone
}

TEST(ComplicationLevel, BandRuleTakesTheHighestKeyNotAboveTheScore) {
  TablesBuilder b;
  b.weight("0452", "J189", 4);
  b.weight("0452", "I10", 2);
  // The presence of bands for the DC selects this rule. Keys are the lowest scores of each band: 0
  // to 2 give digit 0, 3 and 4 give 1, and 5 or more gives 2.
  b.tables().pcl_band["0452"] = {{0, 0}, {3, 1}, {5, 2}};
  const GrouperTables t = small_tables(b);
  GroupTrace trace;
  // floor(4 + 2 * 0.82 + 0.5) = 6 -> key 5 -> digit 2.
  GroupResult r = group(adult_case("J189", {"I10"}), t, &trace);
  EXPECT_EQ(trace.pcl, 2);
  EXPECT_EQ(r.drg, "04522");
  // Only the principal: floor(4.5) = 4 -> key 3.
  group(adult_case("J189"), t, &trace);
  EXPECT_EQ(trace.pcl, 1);
}

// The rule is called directly with a starting level, so no DC assignment is needed and both a
// normal and a very low start can be tried.
TEST(ComplicationLevel, NewbornRuleAddsWeightsLessHalfTheCount) {
  TablesBuilder b;
  b.icd("P220", "15", "15A");
  b.icd("P590", "15", "15A").cc = 1;
  b.icd("P071", "15", "15A").cc = 1;
  b.weight("1554", "P590", 2);
  b.weight("1554", "P071", 1);
  b.drg("15540", 0.5, 1, 4, 10);
  const GrouperTables t = small_tables(b);
  GroupCase c = adult_case("P220", {"P590", "P071"});
  c.age.reset();
  c.age_days = 3;
  c.adm_w = 3200;
  GroupContext ctx = build_group_context(c, t);
  // B 1 + (2 + 1) - floor(2 / 2) = 3.
  EXPECT_EQ(complication_level(t, ctx, "1554", 1, "P220"), 3);
  // The same weights from a start of -5 give -5 + 3 - 1 = -3, which is raised to 0.
  EXPECT_EQ(complication_level(t, ctx, "1554", -5, "P220"), 0);
}

// A level above the highest goes down to it and one below the lowest goes up to it. A DC without
// any rows gives 0, which is how 06500 arises in the missing row test.
TEST(DrgLevel, SnapsToTheDcLevels) {
  TablesBuilder b;
  b.drg("06011", 1, 1, 1, 1);
  b.drg("06012", 1, 1, 1, 1);
  b.drg("06013", 1, 1, 1, 1);
  const GrouperTables t = b.finish();
  EXPECT_EQ(drg_level(t, "0601", 5), 3);
  EXPECT_EQ(drg_level(t, "0601", 2), 2);
  EXPECT_EQ(drg_level(t, "0601", 0), 1);
  EXPECT_EQ(drg_level(t, "0601", -1), 1);
  EXPECT_EQ(drg_level(t, "0602", 2), 0);
}

// ---- Adjusted RW ----

struct AdjCase {
  // wtlos sets the lower stay limit lt, ot the day after which extra days start to count, and mdf
  // scales the addition for those days.
  const char* drg;
  double rw0d, rw, wtlos;
  std::int64_t ot;
  double mdf;
  std::int64_t los;
  double expected;
};

class AdjustedRw : public ::testing::TestWithParam<AdjCase> {};

TEST_P(AdjustedRw, FollowsTheStayLimits) {
  const AdjCase& p = GetParam();
  DrgRow row{p.drg, "04", "0452", "x", p.rw0d, p.rw, p.wtlos, p.ot, p.mdf};
  // Exact equality of doubles works because the result is rounded to four decimals, so the
  // expected values must be written with no more than four.
  EXPECT_EQ(adjusted_rw(row, p.drg, p.los), p.expected);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Up to one day the result is rw0d, below or at lt it lies between rw0d and rw, then rw holds
// until ot + 1. Beyond that, days are added in two steps: for a stay of 12 with ot 5 there are 6
// extra days, 1.2345 + 5 * 0.1212 + 1 * 0.0743 = 1.9148. Both steps are capped, so stays of 20 and
// 40 agree. The rate also depends on rw: 0.6999 gains 0.077 a day, 0.7 gains 0.1212.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdjustedRw,
    ::testing::Values(
        AdjCase{"04520", 0.4321, 1.2345, 6, 5, 1, 0, 0.4321},  // LOS 0 and 1: rw0d
        AdjCase{"04520", 0.4321, 1.2345, 6, 5, 1, 1, 0.4321},
        // wtlos 6: lt 2. LOS 2 = rw0d + (rw - rw0d) / 2; LOS 3 = rw.
        AdjCase{"04520", 0.4321, 1.2345, 6, 10, 1, 2, 0.8333},
        AdjCase{"04520", 0.4321, 1.2345, 6, 10, 1, 3, 1.2345},
        AdjCase{"04520", 0.4321, 1.2345, 6, 10, 1, 11, 1.2345},
        // wtlos 0 or NaN: lt 1, so LOS 2 already gives rw.
        AdjCase{"04520", 0.4321, 1.2345, 0, 10, 1, 2, 1.2345},
        AdjCase{"04520", 0.4321, 1.2345, kNaN, 10, 1, 2, 1.2345},
        // An exact half at the fifth decimal rounds away from zero:
        // 0.0001 + 0.0001 / 2 = 0.00015 -> 0.0002.
        AdjCase{"04520", 0.0001, 0.0002, 6, 10, 1, 2, 0.0002},
        // wtlos 9: lt 3; LOS 3 = 0.1 + 0.2 * 2 / 3 = 0.2333...
        AdjCase{"04520", 0.1, 0.3, 9, 10, 1, 3, 0.2333},
        // Long stays, ot 5, type M, rw >= 0.7: c1 0.1212, c2 0.0743.
        AdjCase{"04520", 0.4321, 1.2345, 3, 5, 1, 6, 1.2345},   // ot + 1: rw
        AdjCase{"04520", 0.4321, 1.2345, 3, 5, 1, 8, 1.4769},   // T1 2
        AdjCase{"04520", 0.4321, 1.2345, 3, 5, 1, 12, 1.9148},  // T1 5, T2 1
        AdjCase{"04520", 0.4321, 1.2345, 3, 5, 1, 20, 2.212},   // T1 5, T2 5
        AdjCase{"04520", 0.4321, 1.2345, 3, 5, 1, 40, 2.212},
        // mdf 0.85: 1.2345 + 0.1212 * 0.85 * 2 = 1.44054 -> 1.4405.
        AdjCase{"04520", 0.4321, 1.2345, 3, 5, 0.85, 8, 1.4405},
        // rw exactly 0.7 in a type M DRG: the second record.
        AdjCase{"04520", 0.3, 0.7, 3, 5, 1, 8, 0.9424},
        AdjCase{"04520", 0.3, 0.6999, 3, 5, 1, 8, 0.8539},
        // Third and fourth characters 01..49: type P (0.0904 / 0.158).
        AdjCase{"01010", 0.3, 1.9, 3, 5, 1, 8, 2.0808},
        AdjCase{"01490", 0.3, 2.0, 3, 5, 1, 8, 2.316},
        AdjCase{"01500", 0.3, 2.0, 3, 5, 1, 8, 2.2424},  // 50: type M
        AdjCase{"01000", 0.3, 2.0, 3, 5, 1, 8, 2.2424},  // 00: type M
        AdjCase{"01+1", 0.3, 2.0, 3, 5, 1, 8, 2.316},    // "+1" reads as 1
        AdjCase{"015", 0.3, 2.0, 3, 5, 1, 8, 2.2424}));  // shorter than 4: type M

}  // namespace
}  // namespace kavrin::grouper
