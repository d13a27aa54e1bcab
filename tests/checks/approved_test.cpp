/*
 * Checks which approved proposals take effect when several touch the same admission, and what they
 * gain together. An approved pair is a row and a suggestion index within it. Within a row, pairs
 * are considered by falling delta, and one that changes nothing or clashes with an earlier choice
 * is not selected. The final change list and the total gain follow from the same choices.
 */
#include <gtest/gtest.h>

#include "checks/approved_decisions.h"
#include "checks/approved_outcome.h"
#include "checks/checks_testutil.h"
#include "checks/proposal_conflicts.h"

namespace kavrin::checks {
namespace {

using testing::FakeRegrouper;
using testing::make_record;
using testing::make_suggestion;

records::AnalysisResult result_with(std::vector<records::Suggestion> s) {
  records::AnalysisResult r;
  r.record = make_record({{"I10", 1}, {"E119", 2}});
  r.suggestions = std::move(s);
  r.baseline_valid = true;
  r.baseline_adjrw = 1.0;
  return r;
}

// In row 0, suggestions 0 and 1 exclude each other, since E119 and E11.9 are the same secondary.
// Suggestion 2 adds a code that is already there, so it has no effect despite the largest delta.
std::vector<records::AnalysisResult> two_rows() {
  return {result_with({make_suggestion("refine_sdx", "E119", "E118", 0.1),
                       make_suggestion("refine_sdx", "E11.9", "E116", 0.4),
                       make_suggestion("add_sdx", std::nullopt, "E119", 0.9),
                       make_suggestion("add_sdx", std::nullopt, "J189", 0.2)}),
          result_with({make_suggestion("add_sdx", std::nullopt, "K590", 0.05)})};
}

TEST(CodeSetDiff, DecisionsPerApprovedPair) {
  auto results = two_rows();
  EXPECT_TRUE(code_set_diff(results, {}).empty());
  // Pairs (0,9) and (4,0) point outside the data and get no decision. The last number of each
  // decision is its turn within the row: deltas 0.9, 0.4 and 0.1 give turns 0, 1 and 2.
  ApprovedDecisions d = code_set_diff(results, {{0, 0}, {0, 1}, {0, 2}, {0, 9}, {1, 0}, {4, 0}});
  ApprovedDecisions expected = {
      // (0,2) is considered first (largest delta) and changes nothing; (0,0)
      // is blocked by its approved list position 1, which is suggestion 1.
      {{0, 0}, {SelectionStatus::NotSelected(1), 0, 1, 2}},
      {{0, 1}, {SelectionStatus::Selected(), 0, 1, 1}},
      {{0, 2}, {SelectionStatus::NotSelected(std::nullopt), 0, 2, 0}},
      {{1, 0}, {SelectionStatus::Selected(), 1, 0, 0}}};
  EXPECT_EQ(d, expected);
}

TEST(FinalCodeLists, RowsInOrderThenProcessingOrder) {
  auto results = two_rows();
  std::vector<SelectedChange> changes = final_code_lists(results, {{0, 0}, {0, 1}, {0, 3}, {1, 0}});
  std::vector<ApprovedPair> pairs;
  for (const auto& c : changes) pairs.push_back(c.pair);
  // Pair (0,0) loses to (0,1) and is left out. Delta 0.4 comes before 0.2 within row 0, and row 1
  // follows whatever its delta.
  EXPECT_EQ(pairs, (std::vector<ApprovedPair>{{0, 1}, {0, 3}, {1, 0}}));
}

TEST(ResolveProposalConflicts, OffersChangingNonRepairProposals) {
  auto results = two_rows();
  // Repairs are not offered, which leaves 0 and 1. Both are offered although they exclude each
  // other; that clash is settled only on approval.
  results[0].suggestions[3].origin = "original_repair";
  EXPECT_EQ(resolve_proposal_conflicts(results[0].record, results[0].suggestions),
            (std::vector<std::uint64_t>{0, 1}));
  EXPECT_TRUE(resolve_proposal_conflicts(results[0].record, {}).empty());
  EXPECT_EQ(resolve_selection(results), (PairSet{{0, 0}, {0, 1}, {1, 0}}));
}

TEST(ApprovedOutcome, CountsOnlyOfferedTicks) {
  auto results = two_rows();
  results[0].suggestions[3].origin = "original_repair";
  FakeRegrouper g;
  EXPECT_EQ(approved_outcome(&g, results, {}), 0.0);
  // (0,2) changes nothing, (0,3) is a repair, (3,0) and (1,5) are outside.
  EXPECT_EQ(approved_outcome(&g, results, {{0, 2}, {0, 3}, {1, 0}, {1, 5}, {3, 0}}), 0.05);
  // Two offered ticks of row 0 exclude each other: only the first counts.
  EXPECT_EQ(approved_outcome(&g, results, {{0, 0}, {0, 1}}), 0.4);
  // At most one change per row is left to count, and a single change uses its stored delta, so the
  // grouper isn't needed.
  EXPECT_EQ(g.calls, 0);
}

}  // namespace
}  // namespace kavrin::checks
