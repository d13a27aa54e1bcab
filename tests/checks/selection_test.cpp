/*
 * Tests how a set of proposals is ranked and reduced to those that can be applied together.
 * Proposals are processed by weight change, then confidence, then position, and each is tried
 * against the record as the earlier ones left it. One that conflicts with an accepted proposal is
 * blocked by it, and one that changes nothing is turned down without a blocker. The decisions come
 * back in input order and carry the place each proposal had in processing. Accepted proposals are
 * then applied by kind, principal changes first.
 */
#include "checks/selection.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "checks/checks_testutil.h"

namespace kavrin::checks {
namespace {

using testing::make_record;
using testing::make_suggestion;
using Kind = SelectionStatus::Kind;

// Returns pointers into s and copies nothing, so the vector passed in must outlive the result and
// must not be resized meanwhile.
std::vector<const records::Suggestion*> refs(const std::vector<records::Suggestion>& s) {
  std::vector<const records::Suggestion*> out;
  for (const auto& x : s) out.push_back(&x);
  return out;
}

// The three helpers below build expected decisions. The middle value is the proposal's own
// position, or the blocker's position when it was blocked; the last is its place in the processing
// order, counted from zero.
SelectionDecision selected(std::uint64_t self, std::uint64_t order) {
  return {SelectionStatus::Selected(), self, order};
}
SelectionDecision blocked(std::uint64_t by, std::uint64_t order) {
  return {SelectionStatus::NotSelected(by), by, order};
}
// Turned down without a blocker: the status names nobody, and the middle value stays the
// proposal's own position.
SelectionDecision no_effect(std::uint64_t self, std::uint64_t order) {
  return {SelectionStatus::NotSelected(std::nullopt), self, order};
}

// One row of the table: the proposals as given, and one expected decision for each at the same
// index.
struct SelectionCase {
  const char* name;
  std::vector<records::Suggestion> proposals;
  std::vector<SelectionDecision> expected;
};

class SelectCompatibleTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectCompatibleTest, DecidesInInputOrder) {
  const SelectionCase& c = GetParam();
  records::Record r = make_record({{"I10", 1}, {"E119", 2}, {"N185", 2}});
  EXPECT_EQ(select_compatible_suggestions(r, refs(c.proposals)), c.expected);
}

// In SameAddWrittenTwoWays the second proposal has the larger delta (0.3 against 0.1) and is
// processed first, so it is selected with order 0 and blocks the first, whose J18.9 is the same
// code. SingleWithoutEffect adds E11.9, which the record already holds as E119. In
// NoRuleMeansNoBlocker the removal takes E119 away, so the refinement finds no target and has no
// effect.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectCompatibleTest,
    ::testing::Values(
        SelectionCase{"Empty", {}, {}},
        SelectionCase{"SingleWithoutEffect", {make_suggestion("add_sdx", std::nullopt, "E11.9")}, {no_effect(0, 0)}},
        SelectionCase{"TwoDifferentAdds",
                      {make_suggestion("add_sdx", std::nullopt, "J189", 0.1),
                       make_suggestion("add_sdx", std::nullopt, "K590", 0.2)},
                      {selected(0, 1), selected(1, 0)}},
        SelectionCase{"SameAddWrittenTwoWays",
                      {make_suggestion("add_sdx", std::nullopt, "J18.9", 0.1),
                       make_suggestion("add_sdx", std::nullopt, "J189", 0.3)},
                      {blocked(1, 1), selected(1, 0)}},
        SelectionCase{"SameReplacementBlocks",
                      {make_suggestion("refine_sdx", "E119", "E118", 0.5),
                       make_suggestion("refine_sdx", "E11.9", "E116", 0.4)},
                      {selected(0, 0), blocked(0, 1)}},
        SelectionCase{"TwoPrincipalChangesBlock",
                      {make_suggestion("change_pdx", "I10", "J189", 0.2),
                       make_suggestion("refine_pdx", "I10", "I119", 0.1)},
                      {selected(0, 0), blocked(0, 1)}},
        SelectionCase{"NoRuleMeansNoBlocker",
                      {make_suggestion("remove_sdx", "E119", "", 0.3),
                       make_suggestion("refine_sdx", "E119", "E118", 0.1)},
                      {selected(0, 0), no_effect(1, 1)}}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

// E leads with the largest delta, 0.5. Among the rest high comes before medium and medium before
// low, with D ahead of F by position. Confidence is read without regard to case or surrounding
// space, including the wide space U+3000 and a line break.
TEST(ProcessingOrder, DeltaThenConfidenceThenPosition) {
  std::vector<records::Suggestion> s = {
      make_suggestion("add_sdx", std::nullopt, "A", 0.1, "low"),
      make_suggestion("add_sdx", std::nullopt, "B", 0.1, ""),
      make_suggestion("add_sdx", std::nullopt, "C", 0.1, "medium"),
      make_suggestion("add_sdx", std::nullopt, "D", 0.1, " HIGH "),
      make_suggestion("add_sdx", std::nullopt, "E", 0.5, "low"),
      make_suggestion("add_sdx", std::nullopt, "F", 0.1, "\u3000High\n")};
  EXPECT_EQ(processing_order(refs(s)), (std::vector<std::size_t>{4, 3, 5, 2, 0, 1}));
}

// NaN compares false with every number, so a plain comparison of deltas would break the ordering
// that a sort requires. The ranking has to place NaN explicitly, after negative infinity.
TEST(ProcessingOrder, NotANumberComesAfterEveryNumberAndSortsSafely) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> deltas = {nan, 0.2, -inf, nan, 0.0, -0.0, inf, nan, -0.5, 0.2};
  std::vector<std::string> conf = {"high", "low", "low", "medium", "low", "high", "low", "high", "low", "high"};
  // Many proposals, so that the sort goes beyond insertion sort.
  std::vector<records::Suggestion> s;
  // Eight rounds of ten deltas give 80 proposals, with each pair of delta and confidence repeated
  // so that position has to break ties.
  for (int round = 0; round < 8; ++round)
    for (std::size_t i = 0; i < deltas.size(); ++i)
      s.push_back(make_suggestion("add_sdx", std::nullopt, "X", deltas[i], conf[i]));
  std::vector<std::size_t> order = processing_order(refs(s));
  ASSERT_EQ(order.size(), s.size());
  // Checking neighbours is enough to prove the whole order: delta falls, then confidence falls,
  // then position rises.
  for (std::size_t k = 1; k < order.size(); ++k) {
    const records::Suggestion& a = s[order[k - 1]];
    const records::Suggestion& b = s[order[k]];
    bool an = std::isnan(a.delta_adjrw), bn = std::isnan(b.delta_adjrw);
    ASSERT_FALSE(an && !bn) << "a NaN delta before a number at " << k;
    if (!an && !bn) {
      ASSERT_GE(a.delta_adjrw, b.delta_adjrw);
    }
    // Two NaN deltas count as equal here, so confidence and position must order them as they do
    // equal numbers.
    if ((an && bn) || a.delta_adjrw == b.delta_adjrw) {
      int ca = confidence_rank(a.confidence), cb = confidence_rank(b.confidence);
      ASSERT_GE(ca, cb);
      if (ca == cb) {
        ASSERT_LT(order[k - 1], order[k]);
      }
    }
  }
  // 0.0 and -0.0 compare equal: confidence decides (high before low).
  std::vector<records::Suggestion> zeros = {make_suggestion("add_sdx", std::nullopt, "A", 0.0, "low"),
                                            make_suggestion("add_sdx", std::nullopt, "B", -0.0, "high")};
  EXPECT_EQ(processing_order(refs(zeros)), (std::vector<std::size_t>{1, 0}));
}

TEST(SelectionOrder, PrincipalChangeGoesFirstWhateverTheGivenOrder) {
  records::Record r = make_record({{"I10", 1}, {"E119", 2}});
  std::vector<records::Suggestion> s = {make_suggestion("refine_sdx", "E119", "E118"),
                                        make_suggestion("change_pdx", "I10", "E119")};
  // The refinement is listed first on purpose, so the result shows that kind and not list order
  // decides.
  std::vector<std::size_t> positions = {0, 1};
  // change_pdx first: I10 -> E119 and the secondary E119 becomes I10; the
  // refinement of E119 then targets the principal.
  records::Record out = selection_order(r, refs(s), positions);
  EXPECT_EQ(testing::diagnoses_of(out), (testing::Dx{{"E118", 1}, {"I10", 2}}));
  // The changes are made on a copy; the record passed in stays as it was.
  EXPECT_EQ(r, make_record({{"I10", 1}, {"E119", 2}}));
}

// Codes are listed in upper case without dots. Diagnoses keep their type, 1 or 2, and procedures
// get 0. Once claim evidence exists its procedures replace those of the record, even if that
// leaves none.
TEST(RecordCodeList, ClaimEvidenceProceduresReplaceRecordProcedures) {
  records::Record r = make_record({{"i10", 1}, {"E11.9", 2}}, {"3893", "99.04"});
  EXPECT_EQ(record_code_list(r), (CodeList{{"I10", 1}, {"E119", 2}, {"3893", 0}, {"9904", 0}}));
  r.claim_evidence = records::ClaimEvidence{};
  records::ClaimProcedure blank, empty, real;
  blank.code = " ";
  real.code = "87.44";
  r.claim_evidence->procedures = {blank, empty};
  // A blank and an empty code are skipped, and the record's own 3893 and 99.04 do not come back in
  // their place.
  EXPECT_EQ(record_code_list(r), (CodeList{{"I10", 1}, {"E119", 2}}));
  r.claim_evidence->procedures.push_back(real);
  EXPECT_EQ(record_code_list(r), (CodeList{{"I10", 1}, {"E119", 2}, {"8744", 0}}));
}

// Answers whether the first position goes before the second. Kinds are matched with case, so
// Change_pdx is not taken for change_pdx and ranks after refine_sdx. An item does not go before
// itself, which a sort needs.
TEST(SelectionKindOrder, RanksKinds) {
  std::vector<records::Suggestion> s = {make_suggestion("Change_pdx", "", ""), make_suggestion("refine_sdx", "", ""),
                                        make_suggestion("change_pdx", "", "")};
  EXPECT_TRUE(selection_kind_order(refs(s), 1, 0));
  EXPECT_TRUE(selection_kind_order(refs(s), 2, 1));
  EXPECT_FALSE(selection_kind_order(refs(s), 0, 0));
}

}  // namespace
}  // namespace kavrin::checks
