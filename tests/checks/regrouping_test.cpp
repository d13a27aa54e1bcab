/*
 * Tests the step that applies proposals to a record, groups it again and stores the change in
 * weight. A fake grouper stands in for the real one: its answers are looked up by a key made of
 * the principal code, a bar and the sorted secondary codes without dots, such as I10|E119,J189. A
 * key without an answer gives a grouping that is not valid. The fake also counts its calls, which
 * lets a test prove that no grouping took place.
 */
#include "checks/regrouping.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "checks/checks_testutil.h"

namespace kavrin::checks {
namespace {

using testing::FakeRegrouper;
using testing::make_record;
using testing::make_suggestion;

// The value 0.0000025 is 2.5 millionths and must become 3, where rounding halves to even would
// give 2. The negative case mirrors it.
TEST(Round6, HalvesGoAwayFromZero) {
  EXPECT_EQ(round6(0.0000025), 0.000003);
  EXPECT_EQ(round6(-0.0000025), -0.000003);
  EXPECT_EQ(round6(0.0000035), 0.000004);
  EXPECT_EQ(round6(1.2345674), 1.234567);
  EXPECT_EQ(round6(0.0), 0.0);
}

// The input order is deliberately not the order of application. By delta K590 (0.4) comes before
// J189 (0.3), and J18.9 (0.2) is the same code as J189 once the dot is gone, so it drops out.
TEST(BuildAdjustedCase, AppliesCompatibleProposalsInKindThenSelectionOrder) {
  records::Record r = make_record({{"I10", 1}, {"E119", 2}});
  std::vector<records::Suggestion> s = {
      make_suggestion("add_sdx", std::nullopt, "J189", 0.3),
      make_suggestion("refine_sdx", "E119", "E118", 0.1),
      make_suggestion("add_sdx", std::nullopt, "J18.9", 0.2),  // blocked by the first
      make_suggestion("add_sdx", std::nullopt, "K590", 0.4),
      make_suggestion("change_pdx", "I10", "N185", 0.0)};
  std::vector<const records::Suggestion*> refs;
  // The pointers refer to elements of s, so s must not grow or go away while refs is in use.
  for (auto& x : s) refs.push_back(&x);
  records::Record out = build_adjusted_case(r, refs);
  // Principal change, then the refinement, then the additions in selection
  // order (K590 had the larger delta).
  EXPECT_EQ(testing::diagnoses_of(out),
            (testing::Dx{{"N185", 1}, {"E118", 2}, {"K590", 2}, {"J189", 2}}));
}

// With nothing to apply the gain is exactly zero, not a regrouped weight minus the given 1.5, and
// the grouper is not asked.
TEST(GroupWithChanges, EmptyListIsZeroWithoutGrouping) {
  FakeRegrouper g;
  records::Record r = make_record({{"I10", 1}});
  EXPECT_EQ(group_with_changes(g, r, 1.5, {}), 0.0);
  EXPECT_EQ(g.calls, 0);
}

TEST(GroupWithChanges, RoundedChangeOrNoneOnFailure) {
  FakeRegrouper g;
  g.set("I10|E119,J189", 1.2000025);
  records::Record r = make_record({{"I10", 1}, {"E119", 2}});
  records::Suggestion add = make_suggestion("add_sdx", std::nullopt, "J18.9");
  const records::Suggestion* one[] = {&add};
  // The gain is 1.2000025 - 1.0 = 0.2000025, which rounds up to 0.200003.
  EXPECT_EQ(group_with_changes(g, r, 1.0, one), 0.200003);
  records::Suggestion other = make_suggestion("add_sdx", std::nullopt, "K590");
  const records::Suggestion* unknown[] = {&other};
  EXPECT_EQ(group_with_changes(g, r, 1.0, unknown), std::nullopt);  // not valid
  // The same key now answers with an error. The caller sees no value in both cases and cannot tell
  // an error from an invalid grouping.
  g.answers.insert_or_assign("I10|E119,K590", Result<Regrouping, std::string>(Err{std::string("boom")}));
  EXPECT_EQ(group_with_changes(g, r, 1.0, unknown), std::nullopt);  // grouper error
}

TEST(CheckUngroupable, StoresBeforeAfterAndRoundedDeltas) {
  FakeRegrouper g;
  g.set("I10|E119,J189", 1.5000004, "05290", 1.4000006);
  records::Record r = make_record({{"I10", 1}, {"E119", 2}});
  records::Suggestion s = make_suggestion("add_sdx", std::nullopt, "J189");
  s.note = "kept";
  s.drop_reason = "old";
  check_ungroupable(g, r, s, Regrouping{"05291", {}, 1.2, 1.1, true});
  EXPECT_EQ(s.drg_before, "05291");
  EXPECT_EQ(s.drg_after, "05290");
  EXPECT_EQ(s.rw_before, 1.2);
  EXPECT_EQ(s.adjrw_before, 1.1);
  EXPECT_EQ(s.rw_after, 1.4000006);
  EXPECT_EQ(s.adjrw_after, 1.5000004);
  EXPECT_EQ(s.delta_rw, 0.200001);
  EXPECT_EQ(s.delta_adjrw, 0.4);
  EXPECT_TRUE(s.valid);
  // A valid result leaves an earlier note and drop reason in place; they are not cleared.
  EXPECT_EQ(s.note, "kept");
  EXPECT_EQ(s.drop_reason, "old");
}

// When the baseline could not be grouped there is nothing to compare with, so the check stops
// before calling the grouper. It copies the baseline weights, clears the earlier DRG and leaves
// the old delta alone.
TEST(CheckUngroupable, InvalidBaselineKeepsItsWeightsButNoDrg) {
  FakeRegrouper g;
  records::Suggestion s = make_suggestion("add_sdx", std::nullopt, "J189");
  s.drg_before = "old";
  s.delta_adjrw = 0.7;
  check_ungroupable(g, make_record({{"I10", 1}}), s, Regrouping{"26509", {"Err 1: x"}, 0.3, 0.4, false});
  EXPECT_EQ(s.drg_before, std::nullopt);
  EXPECT_EQ(s.rw_before, 0.3);
  EXPECT_EQ(s.adjrw_before, 0.4);
  EXPECT_FALSE(s.valid);
  EXPECT_EQ(s.drop_reason, "baseline_ungroupable");
  EXPECT_EQ(s.note, "กลุ่มวินิจฉัยเดิมไม่สามารถจัดกลุ่มได้");
  EXPECT_EQ(s.delta_adjrw, 0.7);
  EXPECT_EQ(g.calls, 0);
}

TEST(CheckUngroupable, GrouperErrorAndUngroupableAfter) {
  FakeRegrouper g;
  records::Record r = make_record({{"I10", 1}});
  g.answers.insert_or_assign("I10|J189", Result<Regrouping, std::string>(Err{std::string("table missing")}));
  records::Suggestion s = make_suggestion("add_sdx", std::nullopt, "J189");
  s.note = "old note";
  s.delta_adjrw = 0.25;
  check_ungroupable(g, r, s, Regrouping{"05291", {}, 1.0, 1.0, true});
  EXPECT_FALSE(s.valid);
  EXPECT_EQ(s.drop_reason, "grouper_error");
  EXPECT_EQ(s.note, "grouper ไม่สามารถประมวลผลหลังปรับได้: table missing");
  // A failed grouping keeps the delta the proposal came with, so a reader must look at valid
  // before using it.
  EXPECT_EQ(s.delta_adjrw, 0.25);
  EXPECT_EQ(s.drg_after, std::nullopt);

  g.answers.insert_or_assign("I10|J189", Result<Regrouping, std::string>(
                                             Regrouping{"26509", {"Err 3: \"bad\" pdx\\", "Err\t4"}, 0, 0, false}));
  // The same suggestion is checked again, so the reason and note of the first failure must be
  // overwritten.
  check_ungroupable(g, r, s, Regrouping{"05291", {}, 1.0, 1.0, true});
  EXPECT_EQ(s.drop_reason, "ungroupable_after");
  // The errors are written as a list of quoted strings in which quotes, backslashes and tabs are
  // escaped.
  EXPECT_EQ(s.note, "หลังปรับไม่สามารถจัดกลุ่มได้: [\"Err 3: \\\"bad\\\" pdx\\\\\", \"Err\\t4\"]");
}

// The fake gives these records a valid grouping and also reports A909 as left out. That report
// must win: the proposal is refused, gets no resulting DRG, and keeps its delta of 0.5.
TEST(CheckUngroupable, AnAddedOrRefinedSecondaryCodeTheGrouperLeavesOutIsRefused) {
  FakeRegrouper g;
  g.refused_codes = {{"A909", "SDx ใช้ไม่ได้ หรือซ้ำกับ PDx หรือซ้ำกันเอง"}};
  g.set("I10|A909,E119", 1.0, "05291");
  g.set("A909|E119", 1.3, "06010");
  g.set("I10|A909", 1.0, "05291");
  const records::Record r = make_record({{"I10", 1}, {"E119", 2}});
  // Each suggestion is taken by value because check_ungroupable writes to it and the elements of
  // an initializer list are constant.
  for (records::Suggestion s : {make_suggestion("add_sdx", std::nullopt, "A90.9", 0.5),
                                make_suggestion("refine_sdx", "E119", "A909", 0.5)}) {
    check_ungroupable(g, r, s, Regrouping{"05291", {}, 1.0, 1.0, true});
    EXPECT_FALSE(s.valid) << s.kind;
    EXPECT_EQ(s.drop_reason, "unusable_code") << s.kind;
    EXPECT_EQ(s.note, fmt::format("ตัวจัดกลุ่มใช้รหัส {} ไม่ได้: SDx ใช้ไม่ได้ หรือซ้ำกับ PDx หรือซ้ำกันเอง", s.proposed_code));
    EXPECT_EQ(s.drg_after, std::nullopt) << s.kind;
    EXPECT_EQ(s.delta_adjrw, 0.5) << s.kind;
  }
  // A principal code is the grouping's own to refuse: it is not asked.
  records::Suggestion pdx = make_suggestion("change_pdx", "I10", "A909");
  check_ungroupable(g, r, pdx, Regrouping{"05291", {}, 1.0, 1.0, true});
  EXPECT_TRUE(pdx.valid);
  EXPECT_EQ(pdx.drg_after, "06010");
}

TEST(ErrorListText, EmptyListIsTwoBrackets) {
  EXPECT_EQ(error_list_text({}), "[]");
  EXPECT_EQ(error_list_text({"a"}), "[\"a\"]");
}

}  // namespace
}  // namespace kavrin::checks
