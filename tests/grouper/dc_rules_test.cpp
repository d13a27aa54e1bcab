// The special DC rule families on small synthetic tables: both sides of
// every age, stay and class threshold, and the order of the rules.
#include <gtest/gtest.h>

#include "grouper/rules_testutil.h"
#include "grouper/special_rules.h"

namespace kavrin::grouper {
namespace {

using testing::build_case;
using testing::CaseSpec;
using testing::proc_row;
using testing::SynthTables;

// ---- Surgical selection ----

TEST(LeadProcedureDc, LeadByProclevThenDigitsThenGreaterCode) {
  SynthTables s;
  // The three codes share proclev 2, so level cannot separate them. 5123 has four digits, 512 has
  // three, and A512 has three digits after a letter that sorts above every digit, so going by the
  // greater code alone would favour A512. 0701 belongs to 5123 alone, which makes the winner
  // visible in the result.
  for (std::string code : {"5123", "512", "A512"}) {
    auto p = proc_row(code, 3, "07");
    p.proclev = 2;
    s.proc(p);
    s.raw().main_mdc_dc[code] = code == "5123" ? "0701" : "0702";
  }
  auto p = proc_row("4701", 3, "06");  // the lead decides the MDC 07 target
  p.omdcs = "07";
  s.proc(p);
  s.raw().omdc_dc["4701"]["07"] = "0703";
  // This set gates the whole function: K800 is in it and gets a DC, while K801 below is not and
  // gets none, although its procedure 5123 has a DC.
  s.raw().mosdx_codes.insert("K800");
  s.levels("0701", {0}).levels("0702", {0}).levels("0703", {0});
  // Each test fills the tables first and calls finish once; the functions under test read t, and
  // nothing is added to s afterwards.
  const auto& t = s.finish();
  // 0701 (rank 10) beats 0702 and 0703 (rank 8).
  for (auto procs : {std::vector<std::string>{"512", "5123"},
                     std::vector<std::string>{"A512", "5123"}}) {
    // 5123 stands second in both lists, so a pass cannot come from taking the first procedure.
    auto c = build_case({.principal = "K800", .procedures = procs});
    EXPECT_EQ(lead_procedure_dc(t, *c.ctx, "K800"), (DcChoice{"0701", 0}));
  }
  auto c = build_case({.principal = "K801", .procedures = {"5123"}});
  EXPECT_EQ(lead_procedure_dc(t, *c.ctx, "K801"), std::nullopt);  // not mosdx
}

// The DC of the procedure's main MDC is looked up first and then moved to a sibling by age: 0810
// to 0811 up to 17 years, 1004 to 1003 from 21915 days. The rows sit on both sides of each
// boundary.
TEST(LeadProcedureDc, AgeAdjustmentsAtTheirThresholds) {
  SynthTables s;
  s.proc(proc_row("8151", 3, "08")).proc(proc_row("4561", 3, "10"));
  s.raw().main_mdc_dc["8151"] = "0810";
  s.raw().main_mdc_dc["4561"] = "1004";
  s.raw().mosdx_codes.insert("M160");
  const auto& t = s.finish();
  struct Row {
    std::string proc;
    // An unset age is not treated as young: the 8151 row without one keeps 0810. Both 4561 rows
    // say 60 years, so the days alone decide between 1004 and 1003.
    std::optional<std::int64_t> age_years, age_days;
    std::string dc;
  } rows[] = {
      {"8151", 16, std::nullopt, "0811"}, {"8151", 17, std::nullopt, "0811"},
      {"8151", 18, std::nullopt, "0810"}, {"8151", std::nullopt, std::nullopt, "0810"},
      {"4561", 60, 21914, "1004"},        {"4561", 60, 21915, "1003"},
  };
  for (const auto& r : rows) {
    auto c = build_case({.principal = "M160", .procedures = {r.proc}, .age_years = r.age_years,
                         .age_days = r.age_days});
    auto got = lead_procedure_dc(t, *c.ctx, "M160");
    // Stops the test before the next line would read through an empty optional.
    ASSERT_TRUE(got) << r.dc;
    EXPECT_EQ(got->dc, r.dc);
  }
}

// Class picks the DC and the stay can withhold it. With MDC 23, class 1 gives 2304 up to 4 days
// and class 2 gives 2305 up to 5; one day more gives nothing. Classes 4 and 5 give 2307 even at 30
// days.
TEST(UnrelatedOrDc, ClassAndShortStay) {
  SynthTables s;
  s.proc(proc_row("c1", 1, "06")).proc(proc_row("c2", 2, "06")).proc(proc_row("c4", 4, "06"));
  s.proc(proc_row("c5", 5, "06"));
  // A DC can be chosen here when it has DRGs, and levels supplies them. 1804 is left out on
  // purpose, since the last row expects no answer because of that; adding it would change what
  // that row tests.
  for (auto dc : {"2304", "2305", "2307", "2601", "2602"}) s.levels(dc, {0});
  s.icd("Z501", "23", "23A");
  const auto& t = s.finish();
  struct Row {
    std::string proc;
    std::int64_t los;
    std::string mdc;
    std::optional<std::string> dc;
  } rows[] = {
      {"c4", 30, "23", "2307"}, {"c5", 30, "23", "2307"}, {"c1", 4, "23", "2304"},
      {"c1", 5, "23", std::nullopt}, {"c2", 5, "23", "2305"}, {"c2", 6, "23", std::nullopt},
      {"c1", 1, "", "2601"}, {"c2", 1, "06", "2602"}, {"c4", 1, "22", std::nullopt},
      {"c4", 1, "18", std::nullopt},  // 1804 has no DRGs
  };
  for (const auto& r : rows) {
    auto c = build_case({.principal = "Z501", .procedures = {r.proc}, .los = r.los});
    // The MDC is taken from the argument, not from the principal's own row: Z501 lies in MDC 23,
    // yet the row passing 06 expects 2602 and the row passing an empty MDC expects 2601.
    auto got = unrelated_or_dc(t, *c.ctx, "Z501", r.mdc);
    EXPECT_EQ(got ? std::optional(got->dc) : std::nullopt, r.dc) << r.proc << " " << r.los;
  }
}

// Case and procedure are the same in all four calls, so the refusals for 14F and 5A come from the
// PDC. A missing PDC counts as not excluded.
TEST(UnrelatedOrAllowed, ExcludedPdcs) {
  SynthTables s;
  s.proc(proc_row("c4", 4, "06"));
  const auto& t = s.finish();
  auto c = build_case({.principal = "O800", .procedures = {"c4"}});
  EXPECT_FALSE(unrelated_or_allowed(t, *c.ctx, "14", "14F"));
  EXPECT_FALSE(unrelated_or_allowed(t, *c.ctx, "05", "5A"));
  EXPECT_TRUE(unrelated_or_allowed(t, *c.ctx, "14", "14A"));
  EXPECT_TRUE(unrelated_or_allowed(t, *c.ctx, "14", std::nullopt));
}

TEST(MosProcedureDc, HierarchyZeroCountsAsNine) {
  SynthTables s;
  auto a = proc_row("1001", 3, "06");
  // The lower hierarchy wins, so a plain 0 would put 1001 ahead of 1002. Counted as 9 it falls
  // behind hierarchy 1, and its proclev of 9 does not rescue it, because hierarchy is compared
  // before level.
  a.mosproc = 1, a.moshierar = 0, a.mosdc = "0601", a.proclev = 9;
  auto b = proc_row("1002", 3, "06");
  b.mosproc = 1, b.moshierar = 1, b.mosdc = "0602";
  auto c = proc_row("1003", 3, "06");
  c.mosproc = 1, c.moshierar = 1, c.mosdc = "0603";
  s.proc(a).proc(b).proc(c);
  const auto& t = s.finish();
  std::vector<std::string> procs{"1001", "1002"};
  EXPECT_EQ(mos_procedure_dc(t, procs, 3), "0602");
  procs = {"1002", "1003"};  // equal hierarchy and level: the higher code
  EXPECT_EQ(mos_procedure_dc(t, procs, 3), "0603");
  // The last argument is the class asked for: all three rows are class 3, so asking with 2 finds
  // nothing.
  EXPECT_EQ(mos_procedure_dc(t, procs, 2), std::nullopt);
}

// Procedures a, b and c lead to 0650, 2601 and 0651. 2601 is an excluded DC and drops out although
// b comes first in the case; of the other two, the first call expects 0650, which has the larger
// weight, 2.0 against 1.0.
TEST(UnrelatedProcedureDc, NeverThePassOverNorAnExcludedDc) {
  SynthTables s;
  for (auto [code, dc] : {std::pair{"a", "0650"}, {"b", "2601"}, {"c", "0651"}}) {
    auto p = proc_row(code, 0, "04");
    p.orptype = "N";
    s.proc(p).surg({"06", "6A", code, dc, 1, false});
  }
  s.raw().dc_rw0d["0650"] = 2.0;
  s.raw().dc_rw0d["0651"] = 1.0;
  const auto& t = s.finish();
  auto c = build_case({.principal = "K359", .procedures = {"b", "a", "c"}});
  // The last argument names a DC to pass over, and empty passes over none. The level 1 in the
  // result is the one stored in the surg row.
  EXPECT_EQ(unrelated_procedure_dc(t, *c.ctx, "06", "6A", ""), (DcChoice{"0650", 1}));
  EXPECT_EQ(unrelated_procedure_dc(t, *c.ctx, "06", "6A", "0650"), (DcChoice{"0651", 1}));
  // In its own MDC a procedure is not unrelated.
  EXPECT_EQ(unrelated_procedure_dc(t, *c.ctx, "04", "6A", ""), std::nullopt);
}

// Both secondary diagnoses offer a DC for 7915: T810 through MDC 21 gives 2102, S720 through MDC
// 08 gives 0803. T810 is listed first and 2102 is the greater code, so neither list order nor code
// order explains the expected 0803.
TEST(SdxMdcOrDc, TakesTheDcOfTheSecondaryDiagnosisMdc) {
  SynthTables s;
  s.icd("K359", "06", "6A").icd("S720", "08", "8C").icd("T810", "21", "21A");
  auto p = proc_row("7915", 3, "08");
  p.omdcs = "21";
  s.proc(p).surg({"08", "8C", "7915", "0803", 2, false}).surg({"21", "21A", "7915", "2102", 1, false});
  const auto& t = s.finish();
  auto c = build_case({.principal = "K359", .sdx = {"T810", "S720"}, .procedures = {"7915"}});
  auto got = sdx_mdc_or_dc(t, *c.ctx, "06", 3);
  ASSERT_TRUE(got);
  // The mmdc flag (08 is the procedure's own MDC) beats the greater code.
  EXPECT_EQ(got->choice, (DcChoice{"0803", 2}));
  // The result also carries the secondary code, MDC and PDC that led to the DC, and these have to
  // belong to the same diagnosis as the choice.
  EXPECT_EQ(got->sdx_code, "S720");
  EXPECT_EQ(got->mdc, "08");
  EXPECT_EQ(got->pdc, "8C");
  // 7915 is class 3, so a search with 2 has no procedure to work with.
  EXPECT_EQ(sdx_mdc_or_dc(t, *c.ctx, "06", 2), std::nullopt);
  // With 08 as the case's own MDC, S720 no longer points to a different MDC, which leaves T810 and
  // its 2102.
  EXPECT_EQ(sdx_mdc_or_dc(t, *c.ctx, "08", 3)->choice.dc, "2102");
}

// The two lists are not interchangeable: 2614 is in the first and not in the B list, so a caller
// that swaps the predicates changes which DCs are refused.
TEST(ExcludedDcs, BListLeavesOut2611To2614) {
  EXPECT_TRUE(is_excluded_dc("2614"));
  EXPECT_FALSE(is_excluded_dc_b("2614"));
  EXPECT_TRUE(is_excluded_dc_b("2605"));
  EXPECT_FALSE(is_excluded_dc("2606"));
}

// ---- Procedure-driven adjustments ----

struct ProcRuleRow {
  // The DC before the rules run. A row whose expected value equals it states that no rule may move
  // it, as with 0502 and procedure 3728.
  std::string dc;
  std::vector<std::string> procs;
  // Selects the PDC through the icd rows of the test body: N800 means 13B and N830 means 13A.
  // Codes without a row there, such as I210, reach the rules with no PDC from the tables.
  std::string principal;
  std::string expected;
};

class ProcedureDcRules : public ::testing::TestWithParam<ProcRuleRow> {};

TEST_P(ProcedureDcRules, YieldsTheSibling) {
  SynthTables s;
  s.icd("N800", "13", "13B").icd("N830", "13", "13A").icd("I495", "05", "5A");
  s.icd("C509", "09", "9E").icd("L031", "09", "9A");
  const auto& t = s.finish();
  const auto& r = GetParam();
  // C509 is a secondary diagnosis in every row, so a rule that turns on other secondary codes
  // needs a test of its own, like the coronary care one below.
  auto c = build_case({.principal = r.principal, .sdx = {"C509"}, .procedures = r.procs});
  EXPECT_EQ(procedure_dc_rules(t, r.dc, *c.ctx, r.principal), r.expected);
}

// Many rows are pairs that differ in one input. 0529 with 3614 gives 0526, and adding 0066 gives
// 0525; 0522 with 0041 gives 0527 for I495 but stays 0522 for I210. When a rule changes, check
// both rows of its pair, since the second shows where the rule must not apply.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcedureDcRules,
    ::testing::Values(
        ProcRuleRow{"0502", {"3726"}, "I210", "0501"}, ProcRuleRow{"0533", {"3726"}, "I210", "0532"},
        ProcRuleRow{"0502", {"3728"}, "I210", "0502"},
        // 0505 does not stop at the C1 step.
        ProcRuleRow{"0505", {"3726", "1755"}, "I210", "0503"},
        ProcRuleRow{"0505", {"3728"}, "I210", "0504"}, ProcRuleRow{"0505", {"3726"}, "I210", "0505"},
        ProcRuleRow{"0524", {"3607"}, "I210", "0523"}, ProcRuleRow{"0515", {"3990"}, "I210", "0531"},
        ProcRuleRow{"0403", {"3229", "3239"}, "J189", "0401"},
        ProcRuleRow{"0403", {"3239"}, "J189", "0402"}, ProcRuleRow{"0409", {"3239"}, "J189", "0409"},
        ProcRuleRow{"1310", {"6929"}, "N830", "1308"},
        ProcRuleRow{"1321", {"6549"}, "N830", "1305"},
        // PDC 13B: 1321 stays at step 9 and ends in the second half.
        ProcRuleRow{"1321", {"6549"}, "N800", "1303"},
        ProcRuleRow{"1321", {"6549", "6501"}, "N800", "1314"},
        ProcRuleRow{"1110", {"9851"}, "N200", "1116"}, ProcRuleRow{"0809", {"8622"}, "M860", "0829"},
        // The MDC 11 upgrade never lowers the rank.
        ProcRuleRow{"1104", {"5569"}, "N200", "1101"}, ProcRuleRow{"1101", {"5493"}, "N200", "1101"},
        ProcRuleRow{"1112", {"5493", "5631"}, "N200", "1102"},
        // PDC 5A.
        ProcRuleRow{"0522", {"0041"}, "I495", "0527"}, ProcRuleRow{"0523", {"0040"}, "I495", "0529"},
        ProcRuleRow{"0529", {"3614"}, "I495", "0526"},
        ProcRuleRow{"0529", {"3614", "0066"}, "I495", "0525"},
        ProcRuleRow{"0552", {"C7080"}, "I495", "0510"},
        ProcRuleRow{"0524", {"3614", "C7080"}, "I495", "0526"},
        ProcRuleRow{"0553", {"9910"}, "I495", "0551"}, ProcRuleRow{"0522", {"0041"}, "I210", "0522"},
        // The second half.
        ProcRuleRow{"0301", {"2755"}, "J342", "0321"},
        ProcRuleRow{"0201", {"1474", "1342", "1160"}, "H330", "0206"},
        ProcRuleRow{"0201", {"1474", "1160"}, "H330", "0209"},
        ProcRuleRow{"0201", {"1474", "1342", "1400"}, "H330", "0201"},
        ProcRuleRow{"0705", {"5110"}, "K800", "0704"}, ProcRuleRow{"0710", {"5110"}, "K800", "0709"},
        ProcRuleRow{"0812", {"0070", "8154"}, "M160", "0801"},
        ProcRuleRow{"0812", {"0070", "8156"}, "M160", "0801"},
        ProcRuleRow{"0812", {"8156"}, "M160", "0812"},
        ProcRuleRow{"0903", {"8622"}, "L031", "0902"},
        ProcRuleRow{"0904", {"8531"}, "L031", "0901"}));

// Both cases start from 0553 with procedure 9920 and differ in the secondary code: I48 leads to
// 0550, E119 to 0551. Neither code has an icd row here, so I48 counts as a complication without
// one.
TEST(ProcedureDcRules, CoronaryCareWithComplication) {
  SynthTables s;
  s.icd("I495", "05", "5A");
  const auto& t = s.finish();
  auto with = build_case({.principal = "I495", .sdx = {"I48"}, .procedures = {"9920"}});
  auto without = build_case({.principal = "I495", .sdx = {"E119"}, .procedures = {"9920"}});
  EXPECT_EQ(procedure_dc_rules(t, "0553", *with.ctx, "I495"), "0550");
  EXPECT_EQ(procedure_dc_rules(t, "0553", *without.ctx, "I495"), "0551");
}

// Without procedures the burn grade decides between 2250 and 2251. With them, grade and graft act
// together: 8670 beside 8622 gives 2201 for T203 but 2206 for T201, while 8660 lifts T201 to 2202.
TEST(BurnDc, GradeInhalationAndGrafts) {
  SynthTables s;
  s.icd("T203", "22", "22A").icd("T201", "22", "22B").icd("J960", "04", "4A");
  const auto& t = s.finish();
  struct Row {
    std::string principal;
    std::vector<std::string> sdx, procs;
    std::string dc;
  } rows[] = {
      {"T201", {}, {}, "2251"},
      {"T201", {"T203"}, {}, "2250"},  // a secondary 22A burn makes the grade 2
      {"J960", {}, {}, "2252"},
      {"T203", {}, {"8622"}, "2205"},
      {"T203", {}, {"8622", "9915"}, "2201"},
      {"T203", {}, {"8622", "8670"}, "2201"},
      {"T201", {}, {"8622", "8660"}, "2202"},
      {"T201", {"J960"}, {"8622"}, "2202"},  // inhalation as a secondary code
      {"T201", {}, {"8622", "8670"}, "2206"},
      {"T201", {}, {"8622"}, "2207"},
  };
  for (const auto& r : rows) {
    auto c = build_case({.principal = r.principal, .sdx = r.sdx, .procedures = r.procs});
    EXPECT_EQ(burn_dc(t, *c.ctx, r.principal), r.dc) << r.dc;
    // The general rules must reach the same DC when they start from 2252. T201 without procedures
    // still ends in 2251, so the starting value does not survive by itself.
    EXPECT_EQ(procedure_dc_rules(t, "2252", *c.ctx, r.principal), r.dc);
  }
}

// ---- Diagnosis-driven adjustments ----

TEST(MedicalDcRules, AgeThresholds) {
  SynthTables s;
  const auto& t = s.finish();
  struct Row {
    std::string dc;
    std::optional<std::int64_t> age_years, age_days;
    std::string expected;
  } rows[] = {
      {"0610", 14, std::nullopt, "0612"}, {"0610", 15, std::nullopt, "0610"},
      {"0611", 14, std::nullopt, "0612"}, {"0610", std::nullopt, std::nullopt, "0610"},
      {"0814", 17, std::nullopt, "0815"}, {"0814", 18, std::nullopt, "0814"},
      {"1004", 60, 21914, "1004"},        {"1004", 60, 21915, "1003"},
  };
  for (const auto& r : rows) {
    // X has no table row, MDC and PDC are passed empty and there are no procedures, so age is the
    // one input that can move the DC. The limits of 17 years and 21915 days are also those of the
    // lead procedure test, so a changed threshold concerns both paths.
    auto c = build_case({.principal = "X", .age_years = r.age_years, .age_days = r.age_days});
    EXPECT_EQ(medical_dc_rules(t, *c.ctx, "X", "", "", r.dc), r.expected) << r.dc;
  }
}

// The principal is judged when the passed MDC is that of the DC; otherwise the code in other is
// used. 0621 with X under MDC 07 and K250 as other becomes 0619 through K250. MDCs are compared as
// text: L97 under 09 gives 0905, but under 9 it stays 0906.
TEST(MedicalDcRules, CodeForTheMdc) {
  SynthTables s;
  const auto& t = s.finish();
  struct Row {
    std::string dc, principal, mdc;
    std::optional<std::string> other;
    std::string expected;
  } rows[] = {
      {"0619", "K250", "07", std::nullopt, "0619"}, {"0619", "K358", "06", std::nullopt, "0621"},
      {"0621", "K250", "06", std::nullopt, "0619"}, {"0621", "X", "07", "K250", "0619"},
      {"0108", "I609", "01", std::nullopt, "0108"}, {"0108", "I63", "01", std::nullopt, "0109"},
      {"0109", "I688", "01", std::nullopt, "0108"}, {"0109", "X", "", std::nullopt, "0109"},
      {"0101", "X", "05", std::nullopt, "0102"},    {"0102", "S065", "01", std::nullopt, "0101"},
      {"0906", "L97", "09", std::nullopt, "0905"},  {"0906", "L97", "9", std::nullopt, "0906"},
      {"0607", "C181", "06", std::nullopt, "0632"}, {"0607", "X", "07", "K352", "0632"},
  };
  for (const auto& r : rows) {
    auto c = build_case({.principal = r.principal});
    // The view points into rows, which outlives the call. An unset code stays nullopt and is not
    // turned into an empty one.
    std::optional<std::string_view> other;
    if (r.other) other = *r.other;
    EXPECT_EQ(medical_dc_rules(t, *c.ctx, r.principal, r.mdc, "", r.dc, other), r.expected)
        << r.dc << " " << r.principal;
  }
}

TEST(MedicalDcRules, DischargeTypeSecondaryCodesAndProcedures) {
  SynthTables s;
  s.surg({"13", "13A", "6549", "1305", 0, true}).surg({"02", "2A", "1341", "0205", 0, false});
  const auto& t = s.finish();
  // The blanks around 4 are deliberate: the type must still be recognised, which keeps 0553,
  // whereas type 1 with the same diagnoses gives 0552.
  auto transfer = build_case({.principal = "I219", .sdx = {"I48"}, .disch_type = " 4 "});
  auto home = build_case({.principal = "I219", .sdx = {"I48"}, .disch_type = "1"});
  EXPECT_EQ(medical_dc_rules(t, *transfer.ctx, "I219", "05", "5B", "0553"), "0553");
  EXPECT_EQ(medical_dc_rules(t, *home.ctx, "I219", "05", "5B", "0553"), "0552");
  auto a3 = build_case({.principal = "I350", .sdx = {"R570"}});
  EXPECT_EQ(medical_dc_rules(t, *a3.ctx, "I350", "05", "5B", "0522"), "0521");
  // The PDC argument is 13B, but the trailing MdcPdc names 13A, where the surg row for 6549 is
  // filed. The expected 1305 is the DC of that row.
  auto gyn = build_case({.principal = "N830", .procedures = {"6549"}, .female = true});
  EXPECT_EQ(medical_dc_rules(t, *gyn.ctx, "N830", "13", "13B", "1321",
                             std::nullopt, false, MdcPdc{"13", "13A"}),
            "1305");
  auto eye = build_case({.principal = "S052", .procedures = {"1341"}});
  EXPECT_EQ(medical_dc_rules(t, *eye.ctx, "S052", "02", "2A", "0207"), "0203");
  // The same case is run twice and only the flag after other differs: left out, 0208 stays; passed
  // as true, it becomes 0203.
  auto marker = build_case({.principal = "H250", .procedures = {"1341"}});
  EXPECT_EQ(medical_dc_rules(t, *marker.ctx, "H250", "02", "2A", "0208"), "0208");
  EXPECT_EQ(medical_dc_rules(t, *marker.ctx, "H250", "02", "2A", "0208", std::nullopt, true),
            "0203");
  // A DC made by the procedure rules is adjusted again afterwards.
  auto bone = build_case({.principal = "M860", .procedures = {"8622"}});
  EXPECT_EQ(medical_dc_rules(t, *bone.ctx, "M860", "08", "8A", "0809"), "0829");
}

// ---- Deliveries ----

struct DeliveryRow {
  std::string principal;
  std::vector<std::string> sdx, procs;
  std::int64_t los;
  // No value means that the function has no delivery DC to give, which is different from 2652:
  // O244 alone expects none, while O800 with O244 beside it expects 2652.
  std::optional<DcChoice> expected;
};

class DeliveryDc : public ::testing::TestWithParam<DeliveryRow> {};

TEST_P(DeliveryDc, Cases) {
  SynthTables s;
  s.icd("O800", "14", "14A").icd("O820", "14", "14B").icd("O841", "14", "14A");
  s.icd("O842", "14", "14B").icd("O244", "14", "14D").icd("O200", "14", "14F");
  s.icd("Z370", "14", "14A").icd("O990", "14", "14E").icd("K359", "06", "6A");
  // The class of an additional procedure sets the stay from which a delivery DC is given: class 1
  // from 5 days, class 2 from 6, class 3 not even at 30. Class 0 does not interfere. Procedures
  // such as 741, 6629 and 733 have no row and are recognised by their codes.
  s.proc(proc_row("5411", 1, "06")).proc(proc_row("4701", 2, "06"));
  s.proc(proc_row("4563", 3, "06")).proc(proc_row("7569", 0, "14"));
  const auto& t = s.finish();
  const auto& r = GetParam();
  auto c = build_case({.principal = r.principal, .sdx = r.sdx, .procedures = r.procs, .los = r.los,
                       .female = true});
  EXPECT_EQ(delivery_dc(t, *c.ctx, r.principal), r.expected);
}

// 2652 carries level 9 where the others carry 0, and the comparison covers both parts. It is
// expected where diagnoses and procedures disagree, such as O842 without a caesarean.
const DcChoice k1401{"1401", 0}, k1402{"1402", 0}, k1407{"1407", 0}, k1408{"1408", 0},
    k1450{"1450", 0}, k2652{"2652", 9};

INSTANTIATE_TEST_SUITE_P(
    Cases, DeliveryDc,
    ::testing::Values(
        DeliveryRow{"K359", {"O800"}, {"741"}, 3, std::nullopt},
        DeliveryRow{"X999", {}, {"741"}, 3, std::nullopt},
        DeliveryRow{"O800", {}, {"741"}, 3, k2652},   // caesarean without a caesarean code
        DeliveryRow{"O820", {}, {"741"}, 3, k1401},
        DeliveryRow{"O842", {}, {"741"}, 3, k1401},   // O842 is a caesarean finding
        DeliveryRow{"O842", {}, {}, 3, k2652},        // and not a vaginal one
        DeliveryRow{"O841", {}, {}, 3, k1450},
        DeliveryRow{"O990", {"Z370"}, {}, 3, k2652},  // PDC 14E with an outcome code
        DeliveryRow{"Z370", {}, {}, 3, k1450},
        DeliveryRow{"O244", {}, {}, 3, std::nullopt},
        DeliveryRow{"O800", {"O244"}, {}, 3, k2652},  // another pregnancy code beside it
        DeliveryRow{"O200", {"Z370"}, {}, 3, std::nullopt},  // 14F without caesarean
        DeliveryRow{"O800", {}, {"7569"}, 3, k1450},  // not an OR class
        DeliveryRow{"O800", {}, {"7079", "6629"}, 3, k1402},
        DeliveryRow{"O800", {}, {"6629"}, 3, k1407},
        DeliveryRow{"O800", {}, {"5411"}, 4, std::nullopt},
        DeliveryRow{"O800", {}, {"5411"}, 5, k1450},
        DeliveryRow{"O800", {}, {"4701", "733"}, 5, std::nullopt},
        DeliveryRow{"O800", {}, {"4701", "733"}, 6, k1408},
        DeliveryRow{"O800", {}, {"4563"}, 30, std::nullopt}));

TEST(DeliveryOutcome, StrippedCodes) {
  // Blanks, the dot and lower case are removed before the comparison, so " z37.0 " matches as
  // Z370. The next line shows that beginning with Z37 is not enough, since Z378 is refused.
  EXPECT_TRUE(has_delivery_outcome_code(std::vector<std::string>{"k35.9", " z37.0 "}));
  EXPECT_FALSE(has_delivery_outcome_code(std::vector<std::string>{"Z378", "O80"}));
  EXPECT_TRUE(is_tubal_procedure("6629"));
  EXPECT_TRUE(has_listed_procedure_b(std::vector<std::string>{"7359", "7079"}));
  EXPECT_TRUE(has_listed_procedure_c(std::vector<std::string>{"733"}));
}

}  // namespace
}  // namespace kavrin::grouper
