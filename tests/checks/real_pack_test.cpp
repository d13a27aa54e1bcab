// The regrouping operations against the real grouper pack (skipped when the
// build was made from the demo tables).
#include <gtest/gtest.h>

#include "checks/apply_suggestion.h"
#include "checks/best_combination.h"
#include "checks/checks_testutil.h"
#include "checks/grouper_regrouper.h"
#include "checks/regrouping.h"
#include "grouper/grouper_pack.h"

namespace kavrin::checks {
namespace {

using testing::make_record;
using testing::make_suggestion;

// Loads the grouper tables once for the whole suite and shares them through tables_. A null
// tables_ means there is nothing to test against, and SetUp then skips each test.
class RealPackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning here leaves tables_ null, which is the signal SetUp looks for.
    if (std::string_view(KAVRIN_DRG_TABLES).empty()) return;
    auto loaded = grouper::load_grouper_pack();
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    tables_ = new grouper::GrouperTables(std::move(loaded).value());
  }
  // Deleting a null pointer does nothing, so this also works when no tables were loaded. The reset
  // keeps a dangling pointer from being seen later.
  static void TearDownTestSuite() {
    delete tables_;
    tables_ = nullptr;
  }
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the tests can dereference
    // tables_ without checking it.
    if (tables_ == nullptr) GTEST_SKIP() << "built without KAVRIN_DRG_TABLES";
  }

  // The base case for these tests: principal J189 and secondary I10. The stay of 5 days agrees
  // with the two dates. Sex and age matter too, because the test of unusable codes expects N800 to
  // be refused for a man and P071 for a patient of 70.
  static records::Record pneumonia() {
    records::Record r = make_record({{"J189", 1}, {"I10", 2}});
    r.age = 70;
    r.sex = "M";
    r.los = 5;
    r.admit = "20240101";
    r.discharge = "20240106";
    r.disch_status = "1";
    r.disch_type = "1";
    return r;
  }

  static grouper::GrouperTables* tables_;
};

grouper::GrouperTables* RealPackTest::tables_ = nullptr;

// Compares check_ungroupable with a second route to the same answer: apply the suggestion by hand,
// group the result and take the difference to the baseline. No DRG or weight is written into the
// test, so it does not depend on the figures in the tables.
TEST_F(RealPackTest, CheckUngroupableAgreesWithTheGrouper) {
  GrouperRegrouper g(*tables_);
  records::Record r = pneumonia();
  auto baseline = g.group(r);
  ASSERT_TRUE(baseline.ok());
  ASSERT_TRUE(baseline->valid);
  for (const char* code : {"E871", "N179", "A419", "J960"}) {
    records::Suggestion s = make_suggestion("add_sdx", std::nullopt, code);
    check_ungroupable(g, r, s, *baseline);
    auto after = g.group(apply_suggestion(r, s));
    ASSERT_TRUE(after.ok());
    ASSERT_EQ(s.valid, after->valid) << code;
    EXPECT_EQ(s.drg_before, baseline->drg);
    EXPECT_EQ(s.drg_after, after->drg) << code;
    // Both sides must round the same way, since check_ungroupable stores its deltas rounded to six
    // decimals.
    EXPECT_EQ(s.delta_adjrw, round6(after->adjrw - baseline->adjrw)) << code;
  }
}

// A secondary diagnosis the grouper leaves out of the grouping (the warning
// its outcome carries for it) is no valid change, whatever DRG the
// regrouping gives; the codes it uses keep their validity.
TEST_F(RealPackTest, AProposedSecondaryCodeTheGrouperCannotUseIsNotValid) {
  GrouperRegrouper g(*tables_);
  const records::Record r = pneumonia();
  auto baseline = g.group(r);
  ASSERT_TRUE(baseline.ok());
  ASSERT_TRUE(baseline->valid);
  struct Case {
    records::Suggestion suggestion;
    std::optional<std::string> note;  // none: a valid change
  };
  // I109, A90.9 and J189 draw the same warning, J189 because it is already the principal
  // diagnosis. The note quotes the proposed code as it was written, so A90.9 keeps its dot.
  const Case cases[] = {
      {make_suggestion("refine_sdx", "I10", "I109"), "ตัวจัดกลุ่มใช้รหัส I109 ไม่ได้: SDx ใช้ไม่ได้ หรือซ้ำกับ PDx หรือซ้ำกันเอง"},
      {make_suggestion("add_sdx", std::nullopt, "A90.9"),
       "ตัวจัดกลุ่มใช้รหัส A90.9 ไม่ได้: SDx ใช้ไม่ได้ หรือซ้ำกับ PDx หรือซ้ำกันเอง"},
      {make_suggestion("add_sdx", std::nullopt, "J189"), "ตัวจัดกลุ่มใช้รหัส J189 ไม่ได้: SDx ใช้ไม่ได้ หรือซ้ำกับ PDx หรือซ้ำกันเอง"},
      // A woman's code for this man, a newborn's for this 70-year-old.
      {make_suggestion("add_sdx", std::nullopt, "N800"), "ตัวจัดกลุ่มใช้รหัส N800 ไม่ได้: SDx ไม่เหมาะกับเพศ"},
      {make_suggestion("add_sdx", std::nullopt, "P071"), "ตัวจัดกลุ่มใช้รหัส P071 ไม่ได้: SDx ไม่เหมาะกับอายุ"},
      {make_suggestion("add_sdx", std::nullopt, "E871"), std::nullopt},
      {make_suggestion("refine_sdx", "I10", "I119"), std::nullopt},
      // An external cause outside the tables draws no warning.
      {make_suggestion("add_sdx", std::nullopt, "W199"), std::nullopt},
  };
  for (const Case& c : cases) {
    records::Suggestion s = c.suggestion;
    SCOPED_TRACE(s.proposed_code);
    check_ungroupable(g, r, s, *baseline);
    auto after = g.group(apply_suggestion(r, s));
    ASSERT_TRUE(after.ok());
    // The regrouping itself succeeds for each of these cases. A refusal below therefore comes from
    // the warning about the code and not from a failed grouping.
    ASSERT_TRUE(after->valid);
    if (c.note) {
      EXPECT_FALSE(s.valid);
      EXPECT_EQ(s.drop_reason, kDropUnusableCode);
      EXPECT_EQ(s.note, *c.note);
      // A refused code leaves no resulting DRG on the suggestion, although the regrouping did
      // produce one.
      EXPECT_EQ(s.drg_after, std::nullopt);
    } else {
      EXPECT_TRUE(s.valid);
      EXPECT_EQ(s.drop_reason, "");
      EXPECT_EQ(s.drg_after, after->drg);
    }
  }
  // A principal change to a code outside the tables stays an ungroupable
  // change, as it was.
  records::Suggestion pdx = make_suggestion("change_pdx", "J189", "J1899");
  check_ungroupable(g, r, pdx, *baseline);
  EXPECT_FALSE(pdx.valid);
  EXPECT_EQ(pdx.drop_reason, kDropUngroupableAfter);
}

// Two additions and a principal change are applied together and compared with grouping the
// adjusted record directly. The dotted codes E87.1 and N17.9 check that the proposals work in that
// form too.
TEST_F(RealPackTest, GroupWithChangesRegroupsTheAdjustedCase) {
  GrouperRegrouper g(*tables_);
  records::Record r = pneumonia();
  auto baseline = g.group(r);
  ASSERT_TRUE(baseline.ok());
  std::vector<records::Suggestion> s = {make_suggestion("add_sdx", std::nullopt, "E87.1"),
                                        make_suggestion("add_sdx", std::nullopt, "N17.9"),
                                        make_suggestion("change_pdx", "J189", "A419")};
  std::vector<const records::Suggestion*> refs = {&s[0], &s[1], &s[2]};
  auto direct = g.group(build_adjusted_case(r, refs));
  ASSERT_TRUE(direct.ok());
  std::optional<double> gain = group_with_changes(g, r, baseline->adjrw, refs);
  // Whether the changed case can be grouped depends on the tables, so both outcomes are accepted
  // as long as group_with_changes agrees: a rounded gain, or no value.
  if (direct->valid) {
    EXPECT_EQ(gain, round6(direct->adjrw - baseline->adjrw));
  } else {
    EXPECT_EQ(gain, std::nullopt);
  }
}

// A single valid proposal is itself a possible combination, so the best combination must not gain
// less than any one of them.
TEST_F(RealPackTest, BestCombinationIsAtLeastTheBestSingleProposal) {
  GrouperRegrouper g(*tables_);
  records::AnalysisResult result;
  result.record = pneumonia();
  auto baseline = g.group(result.record);
  ASSERT_TRUE(baseline.ok());
  result.baseline_valid = baseline->valid;
  result.baseline_adjrw = baseline->adjrw;
  for (const char* code : {"E871", "N179", "J960", "D649"}) {
    records::Suggestion s = make_suggestion("add_sdx", std::nullopt, code);
    // This has to run before the search, because it fills in the validity and the weight change
    // that the comparison at the end reads.
    check_ungroupable(g, result.record, s, *baseline);
    result.suggestions.push_back(std::move(s));
  }
  std::vector<std::uint64_t> best = best_suggestion_combination(&g, result);
  std::optional<double> gain = combination_gain(result, &g, best);
  ASSERT_TRUE(gain.has_value());
  for (const records::Suggestion& s : result.suggestions)
    if (s.valid) {
      // The tolerance absorbs small differences between the gain of the combination and the
      // separately rounded delta. Proposals that were not valid are left out, as their delta does
      // not come from a completed regrouping.
      EXPECT_GE(*gain + kGainTolerance, s.delta_adjrw);
    }
}

}  // namespace
}  // namespace kavrin::checks
