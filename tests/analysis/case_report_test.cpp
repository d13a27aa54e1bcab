/*
 * Runs build_case_report over chart findings with a fake grouper and checks what it appends to the
 * result. A finding becomes an entry in original_findings, and one whose removal can be regrouped
 * also becomes a proposal at the end of suggestions, tied to its finding by suggestion_index. The
 * fixture's helper groups the case once as the baseline, so the printed gain is the removed code's
 * effect alone. The last test covers suggestion_from_candidate, which shares no state with the
 * fixture.
 */
#include "analysis/case_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/analysis_testutil.h"
#include "checks/grouper_regrouper.h"
#include "records/dropped_proposal.h"

namespace kavrin::analysis {
namespace {

using testing::finding;

// An admission with the secondary codes S01 and S02 whose removal changes
// AdjRW by the negated weight.
class CaseReportTest : public ::testing::Test {
 protected:
  // Builds a fresh result for the given findings. `existing` puts that many blank suggestions in
  // front, so a test can tell an index into the whole list from a count of new proposals.
  records::AnalysisResult report(const std::vector<protocol::ChartFindingWire>& findings, double weight = 0.0512,
                                 std::size_t existing = 0) {
    // The weight must be set before the baseline is grouped. Otherwise the baseline would miss it
    // and the gain would not be the negated weight.
    grouper_.weights["S01"] = weight;
    const records::Record record = testing::admission("AN7", {"S01", "S02"});
    const checks::Regrouping baseline = checks::regrouping_of(grouper_.group_outcome(record).value());
    records::AnalysisResult r;
    r.suggestions.resize(existing);
    build_case_report(grouper_, record, baseline, findings, r);
    return r;
  }
  testing::FakeGrouper grouper_;
};

TEST_F(CaseReportTest, ARemovableFindingBecomesARemovalWithItsAdjRWNote) {
  // Two suggestions are already present, so the new one lands at position 2 and the list grows to
  // three.
  records::AnalysisResult r = report({finding("CHK-1", "N", "S01", {"S01", "I10"})}, 0.0512, 2);
  ASSERT_EQ(r.original_findings.size(), 1u);
  const records::OriginalFinding& f = r.original_findings[0];
  EXPECT_EQ(f.outcome, "original_rule_removal");
  EXPECT_EQ(f.note, "N Δ AdjRW -0.0512");
  EXPECT_EQ(f.suggestion_index, 2u);
  EXPECT_EQ(f.rule, "CHK-1");
  ASSERT_EQ(r.suggestions.size(), 3u);
  const records::Suggestion& s = r.suggestions[2];
  EXPECT_EQ(s.kind, "remove_sdx");
  EXPECT_EQ(s.current_code, "S01");
  EXPECT_EQ(s.record_an, "AN7");
  EXPECT_EQ(s.audit_note, "N Δ AdjRW -0.0512");
  EXPECT_EQ(s.rationale, "N");
  EXPECT_EQ(s.origin, "original_repair");
  EXPECT_EQ(s.confidence, "high");
  // The finding's codes turn into diagnosis references in their given order, each with the DIAG:
  // prefix.
  EXPECT_EQ(s.evidence_refs, (std::vector<std::string>{"DIAG:S01", "DIAG:I10"}));
  EXPECT_TRUE(s.valid);
  EXPECT_DOUBLE_EQ(s.delta_adjrw, -0.0512);
  // A removal carries a rewrite even though it has nothing more to remove: present but empty is a
  // different state from absent.
  ASSERT_TRUE(s.cloud_rewrite.has_value());
  EXPECT_TRUE(s.cloud_rewrite->remove_secondary_codes.empty());
  EXPECT_FALSE(s.cloud_rewrite->keep_replaced_secondary);
}

TEST_F(CaseReportTest, TheGainIsPrintedWithSignAndFourDecimals) {
  struct Case {
    double weight;
    std::string note;
  };
  // A weight of -1.23456 gives a gain of +1.23456, rounded to +1.2346. The zero case fixes the
  // plus sign, so a negative zero printed as -0.0000 would fail.
  for (const Case& c : {Case{-1.23456, "N Δ AdjRW +1.2346"}, Case{0.0, "N Δ AdjRW +0.0000"},
                        Case{0.0512, "N Δ AdjRW -0.0512"}}) {
    records::AnalysisResult r = report({finding("CHK-1", "N", "S01")}, c.weight);
    // A gain, a zero and a loss each yield a proposal: the sign of the change does not decide
    // whether the removal is offered.
    ASSERT_EQ(r.suggestions.size(), 1u) << c.note;
    EXPECT_EQ(r.original_findings[0].note, c.note);
    EXPECT_EQ(r.suggestions[0].audit_note, c.note);
  }
}

TEST_F(CaseReportTest, OutcomesByRuleAndRemoval) {
  struct Case {
    std::string rule;
    std::optional<std::string> remove;
    std::string outcome;
    bool proposal;
  };
  // The first two rules name a removable code and still get no proposal, so the REPORT- prefix
  // wins over the code. The bare prefix is enough. Without a code to remove, an ordinary rule ends
  // as no fix.
  const std::vector<Case> cases = {
      {"REPORT-9", "S01", "original_review_only", false},
      {"REPORT-", "S01", "original_review_only", false},
      {"REPORT", "S01", "original_rule_removal", true},  // too short to be a report rule
      {"CHK-2", std::nullopt, "original_no_fix", false},
  };
  for (const Case& c : cases) {
    records::AnalysisResult r = report({finding(c.rule, "own note", c.remove)});
    ASSERT_EQ(r.original_findings.size(), 1u) << c.rule;
    EXPECT_EQ(r.original_findings[0].outcome, c.outcome) << c.rule;
    EXPECT_EQ(r.suggestions.size(), c.proposal ? 1u : 0u) << c.rule;
    EXPECT_EQ(r.original_findings[0].suggestion_index.has_value(), c.proposal) << c.rule;
    // The AdjRW text replaces the note only where a removal is proposed; the other outcomes keep
    // the finding's own note.
    if (!c.proposal) {
      EXPECT_EQ(r.original_findings[0].note, "own note") << c.rule;
    }
  }
}

TEST_F(CaseReportTest, AnUngroupableRemovalLeavesNoProposalAndNoDrop) {
  records::AnalysisResult r;
  const records::Record record = testing::admission("AN7", {"S01"});
  // The case as coded grouped; with the code removed it no longer does.
  grouper_.ungroupable = {"I10"};
  // The baseline is given directly instead of through report(), so the test does not depend on the
  // fake grouping the case as coded.
  const checks::Regrouping baseline{"01010", {}, 1.0, 1.0, true};
  build_case_report(grouper_, record, baseline, {finding("CHK-1", "N", "S01")}, r);
  ASSERT_EQ(r.original_findings.size(), 1u);
  EXPECT_EQ(r.original_findings[0].outcome, "original_no_fix");
  EXPECT_EQ(r.original_findings[0].note, "N");
  EXPECT_TRUE(r.suggestions.empty());
  // The failed removal shows only in the finding's outcome; it is not listed as a dropped proposal
  // either.
  EXPECT_TRUE(r.dropped.empty());
}

TEST_F(CaseReportTest, TwoRemovalsFollowEachOtherAfterTheExistingSuggestions) {
  // One suggestion exists already, so the first removal gets index 1. The report finding between
  // them takes no position, and the second removal gets index 2.
  records::AnalysisResult r =
      report({finding("CHK-1", "a", "S01"), finding("REPORT-2", "b"), finding("CHK-3", "c", "S02")}, 0.1, 1);
  ASSERT_EQ(r.original_findings.size(), 3u);
  EXPECT_EQ(r.original_findings[0].suggestion_index, 1u);
  EXPECT_FALSE(r.original_findings[1].suggestion_index.has_value());
  EXPECT_EQ(r.original_findings[2].suggestion_index, 2u);
  EXPECT_EQ(r.suggestions[2].current_code, "S02");
}

TEST(SuggestionFromCandidate, FillsTheProposalFromTheCandidateAndTheChosenVariant) {
  protocol::CandidateWire c = testing::candidate(3, "A01", "high");
  c.current_code = "B01";
  c.raw_refs = {"DIAG:B01", "PROC:1"};
  c.original.note = "note";
  c.original.review_note = "";
  c.original.nhso_advice = "advice";
  // The twin is copied after the notes are set, so the two variants differ in code and rewrite
  // alone. The comparison at the end relies on this.
  c.twin = c.original;
  c.twin->code = "A02";
  c.twin->rewrite = records::DiagnosisRewrite{{"C01"}, true};
  records::Suggestion original = suggestion_from_candidate("AN1", c, c.original);
  records::Suggestion twin = suggestion_from_candidate("AN1", c, *c.twin);
  EXPECT_EQ(original.record_an, "AN1");
  EXPECT_EQ(original.kind, "add_sdx");
  EXPECT_EQ(original.current_code, "B01");
  EXPECT_EQ(original.proposed_code, "A01");
  EXPECT_EQ(original.evidence_refs, c.raw_refs);
  EXPECT_EQ(original.rationale, "rationale A01");
  EXPECT_EQ(original.confidence, "high");
  EXPECT_EQ(original.note, "note");
  // The variant's advice text lands in audit_note, while its plain note keeps its own field.
  EXPECT_EQ(original.audit_note, "advice");
  EXPECT_EQ(original.analysis_review_note, "");
  EXPECT_TRUE(original.valid);
  // These fields stay unset by the conversion, so a caller that needs them has to fill them in.
  EXPECT_TRUE(original.evidence.empty());
  EXPECT_TRUE(original.origin.empty());
  EXPECT_FALSE(original.cloud_rewrite.has_value());
  EXPECT_FALSE(original.drg_before.has_value());
  EXPECT_EQ(twin.proposed_code, "A02");
  EXPECT_EQ(twin.cloud_rewrite, c.twin->rewrite);
  // With the code and the rewrite evened out, whole-struct equality shows that no other field
  // changed with the chosen variant.
  twin.proposed_code = original.proposed_code;
  twin.cloud_rewrite = original.cloud_rewrite;
  EXPECT_EQ(twin, original);
}

}  // namespace
}  // namespace kavrin::analysis
