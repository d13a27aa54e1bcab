/*
 * Drives run_remote_passes for one admission with scripted engine answers and a fake grouper, and
 * checks the counts, suggestions, drops, findings and rule log that come out. The driver asks for
 * blocking findings first; findings or a failure there end the work before any pass. Otherwise it
 * accounts for five passes, regroups their candidates to get a gain, merges those with an equal
 * proposal_key and may ask for corrections of dropped proposals. The merged list then goes to
 * finalize in gain order, and the positions it keeps become the suggestions. The last tests check
 * proposal_key and review_items on their own.
 */
#include "analysis/pass_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "analysis/analysis_testutil.h"
#include "analysis/scripted_engine.h"
#include "analysis/worker_loop.h"

namespace kavrin::analysis {
namespace {

using records::AnalysisResult;
using records::DroppedProposal;
using records::RuleExecuted;
using testing::candidate;
using testing::drop;
using testing::failed_pass;
using testing::finding;
using testing::pass_of;

// NaN compares false with every number, so a plain "larger gain first" comparison cannot order it
// consistently.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One admission "AN1" driven against a script; the grouper gives each code
// its AdjRW gain.
class PassDriverTest : public ::testing::Test {
 protected:
  // The gains are chosen for the cases below: C01 and D01 tie at 0.2, Z01 gains nothing, T01 gains
  // the most, N01 has no usable gain and U01 cannot be grouped.
  PassDriverTest() {
    grouper_.weights = {{"A01", 0.3}, {"B01", 0.1}, {"C01", 0.2}, {"D01", 0.2}, {"N01", kNaN},
                        {"T01", 0.5}, {"Z01", 0.0}};
    grouper_.ungroupable = {"U01"};
  }

  // Groups the admission as coded for the baseline, then runs the driver on a blank result. A test
  // must set grouper_ and secondary_ before this call, and the unchanged admission must group,
  // because value() is taken without a check.
  AnalysisResult drive(const AnalysisEngine& engine) {
    const records::Record record = testing::admission("AN1", secondary_);
    const grouper::GroupOutcome baseline = grouper_.group_outcome(record).value();
    return run_remote_passes(PassContext{grouper_, codes_, engine, cancel_}, record, baseline, blank_result(record));
  }

  // Keeps the list order, so comparing the result also checks the sorting.
  static std::vector<std::string> codes_of(const std::vector<records::Suggestion>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.proposed_code);
    return out;
  }
  // Gives "reason/code" for each detail, in the order the driver recorded them.
  static std::vector<std::string> reasons_of(const AnalysisResult& r) {
    std::vector<std::string> out;
    for (const auto& d : r.dropped_detail) out.push_back(d.reason + "/" + d.proposed_code);
    return out;
  }

  testing::FakeGrouper grouper_;
  grouper::CodeTable codes_;
  // The driver reads this flag through PassContext while CancellingEngine sets it, which lets a
  // cancel arrive in the middle of a run.
  std::atomic<bool> cancel_{false};
  // Secondary codes of the admission; empty unless a test fills it before drive.
  std::vector<std::string> secondary_;
};

// Sets the run's cancel flag once pass `after` has answered.
class CancellingEngine final : public AnalysisEngine {
 public:
  CancellingEngine(const ScriptedEngine& inner, std::atomic<bool>& cancel, std::uint32_t after)
      : inner_(inner), cancel_(cancel), after_(after) {}
  std::optional<records::Versions> versions() const override { return inner_.versions(); }
  bool is_halted() const override { return inner_.is_halted(); }
  bool is_outside_run(std::string_view an) const override { return inner_.is_outside_run(an); }
  bool supports_passes() const override { return inner_.supports_passes(); }
  EngineResult<PassOutcome> run_pass(const records::Record& a, std::uint32_t n) const override {
    auto out = inner_.run_pass(a, n);
    // Set only after the inner engine has answered, so the answer of this pass is still returned.
    // Passes count from 0: with `after` at 1, the second pass is the last one to answer.
    if (n == after_) cancel_.store(true);
    return out;
  }
  EngineResult<BlockingFindings> case_blocking_findings(const records::Record& a) const override {
    return inner_.case_blocking_findings(a);
  }
  EngineResult<FinalizeOutcome> finalize_suggestions(const records::Record& a,
                                                     const std::vector<records::Suggestion>& s) const override {
    return inner_.finalize_suggestions(a, s);
  }
  EngineResult<PassOutcome> filtered_correction(const records::Record& a, std::uint32_t k,
                                                const protocol::CorrectionSeedWire& seed) const override {
    return inner_.filtered_correction(a, k, seed);
  }

 private:
  // The engine and the flag are borrowed, so both must outlive this wrapper.
  const ScriptedEngine& inner_;
  std::atomic<bool>& cancel_;
  std::uint32_t after_;
};

// The key must be the AN that drive gives its admission, or the script would not apply to it.
EngineScript script_for(ScriptedAdmission a) {
  EngineScript s;
  s.admissions["AN1"] = std::move(a);
  return s;
}

TEST_F(PassDriverTest, EveryPassFailingCountsFiveAndStillFinalizesAnEmptyList) {
  ScriptedAdmission a;
  a.passes.assign(5, failed_pass());
  // With nothing to keep, this rule is the visible trace in the result that finalize was called
  // and its answer used.
  a.finalize.rule_executed = "FIN-1";
  ScriptedEngine engine(script_for(a));
  AnalysisResult r = drive(engine);
  EXPECT_EQ(r.llm_passes, 5u);
  EXPECT_EQ(r.llm_failed_passes, 5u);
  EXPECT_EQ(engine.finalize_calls(), 1u);
  EXPECT_TRUE(engine.last_finalize_list().empty());
  EXPECT_EQ(r.rules_executed, (std::vector<RuleExecuted>{{"finalize", "FIN-1"}}));
  EXPECT_TRUE(r.suggestions.empty());
}

TEST_F(PassDriverTest, ACancelAfterTwoGoodPassesFailsTheRestAndFinalizesWhatWasMerged) {
  ScriptedAdmission a;
  a.passes = {pass_of({candidate(0, "A01")}), pass_of({candidate(0, "B01")}), pass_of({candidate(0, "C01")})};
  ScriptedEngine inner(script_for(a));
  // Passes 0 and 1 answer and then the flag is up, so passes 2, 3 and 4 count as failed without a
  // call. The scripted C01 is therefore not asked for.
  CancellingEngine engine(inner, cancel_, 1);
  AnalysisResult r = drive(engine);
  EXPECT_EQ(inner.pass_calls(), 2u);
  EXPECT_EQ(r.llm_passes, 5u);
  EXPECT_EQ(r.llm_failed_passes, 3u);
  EXPECT_EQ(codes_of(inner.last_finalize_list()), (std::vector<std::string>{"A01", "B01"}));
  EXPECT_EQ(codes_of(r.suggestions), (std::vector<std::string>{"A01", "B01"}));
}

TEST_F(PassDriverTest, AHaltedRunRunsNoPassAndCountsAllFive) {
  ScriptedAdmission a;
  a.passes = {pass_of({candidate(0, "A01")})};
  EngineScript script = script_for(a);
  // A halt differs from a failed blocking call: the five passes count as failed in both, but here
  // finalize is still called.
  script.halted = true;
  ScriptedEngine engine(script);
  AnalysisResult r = drive(engine);
  EXPECT_EQ(engine.pass_calls(), 0u);
  EXPECT_EQ(r.llm_failed_passes, 5u);
  EXPECT_EQ(engine.finalize_calls(), 1u);
}

TEST_F(PassDriverTest, AtMostThreeCorrectionsAreAskedAndOnlyForGainingTrials) {
  ScriptedAdmission a;
  // Z01 gains nothing: no call and no use of the limit. The four T01 trials
  // gain 0.5; the correction service fails each call.
  a.passes = {pass_of({}, {drop(0, "no_gain", "X01", "Z01"), drop(1, "weak", "X02", "T01"),
                           drop(2, "weak", "X03", "T01"), drop(3, "weak", "X04", "T01"),
                           drop(4, "weak", "X05", "T01"), drop(5, "plain", "X06")})};
  ScriptedEngine engine(script_for(a));
  AnalysisResult r = drive(engine);
  // The limit counts calls, not successes: X02, X03 and X04 use it up although each call fails,
  // and X05 is not asked for. A failed correction leaves the drop as it was, so all four stay
  // under "weak".
  EXPECT_EQ(engine.correction_calls(), 3u);
  EXPECT_EQ(r.dropped, (std::map<std::string, std::uint32_t>{{"no_gain", 1}, {"plain", 1}, {"weak", 4}}));
  EXPECT_EQ(reasons_of(r), (std::vector<std::string>{"no_gain/X01", "weak/X02", "weak/X03", "weak/X04",
                                                     "weak/X05", "plain/X06"}));
}

TEST_F(PassDriverTest, AMatchingCorrectionCandidateIsMergedInPlaceOfTheDrop) {
  ScriptedAdmission a;
  a.passes = {pass_of({candidate(0, "A01")}, {drop(1, "weak", "X02", "T01")})};
  a.passes[0].rule_executed = "P1";
  // The drop was tried with T01, so only the T01 candidate of the correction counts and B01 is
  // ignored. T01 gains 0.5 and therefore stands before A01 with 0.3.
  ScriptedPass corrected = pass_of({candidate(0, "B01"), candidate(1, "T01", "high")});
  corrected.rule_executed = "C1";
  a.corrections = {corrected};
  ScriptedEngine engine(script_for(a));
  AnalysisResult r = drive(engine);
  EXPECT_EQ(codes_of(r.suggestions), (std::vector<std::string>{"T01", "A01"}));
  EXPECT_TRUE(r.dropped.empty());
  // The log counts passes from 1, so the scripted pass 0 appears as "pass 1", and its rule comes
  // before that of the correction.
  EXPECT_EQ(r.rules_executed, (std::vector<RuleExecuted>{{"pass 1", "P1"}, {"correction 1", "C1"}}));
}

TEST_F(PassDriverTest, FinalizeKeepsItsPositionsAndDropsTheRestInGainOrder) {
  ScriptedAdmission a;
  a.passes = {pass_of({candidate(0, "A01"), candidate(1, "B01"), candidate(2, "C01")})};
  // Positions refer to the list as sent, sorted by gain: A01 0.3, C01 0.2, B01 0.1. Position 0 is
  // A01; position 7 lies past the end and is ignored.
  a.finalize.kept = std::vector<std::uint32_t>{0, 7};
  ScriptedEngine engine(script_for(a));
  AnalysisResult r = drive(engine);
  EXPECT_EQ(codes_of(engine.last_finalize_list()), (std::vector<std::string>{"A01", "C01", "B01"}));
  EXPECT_EQ(codes_of(r.suggestions), (std::vector<std::string>{"A01"}));
  EXPECT_EQ(r.dropped, (std::map<std::string, std::uint32_t>{{"cloud_finalize", 2}}));
  EXPECT_EQ(reasons_of(r), (std::vector<std::string>{"cloud_finalize/C01", "cloud_finalize/B01"}));
}

TEST_F(PassDriverTest, ANaNGainGoesLastInTheFinalizeListAndTheOthersKeepTheirOrder) {
  ScriptedAdmission a;
  // The NaN candidate comes first on purpose, so it has to move behind the others. C01 and D01
  // both gain 0.2 and must stay in the order they arrived.
  a.passes = {pass_of({candidate(0, "N01"), candidate(1, "C01"), candidate(2, "D01"), candidate(3, "A01")})};
  ScriptedEngine engine(script_for(a));
  AnalysisResult r = drive(engine);
  EXPECT_EQ(codes_of(engine.last_finalize_list()), (std::vector<std::string>{"A01", "C01", "D01", "N01"}));
  // A NaN gain affects only the position; the proposal itself is kept.
  EXPECT_EQ(r.suggestions.size(), 4u);
}

TEST_F(PassDriverTest, AFailedFinalizeKeepsNothingAndCountsAtLeastOneFailure) {
  struct Case {
    const char* name;
    int failing_passes;
    std::uint32_t failed_after;
  };
  // A failed finalize raises the count to at least one and does not add to it: 0 becomes 1, while
  // 2 stays 2.
  for (const Case& c : {Case{"no failed pass", 0, 1}, Case{"two failed passes", 2, 2}}) {
    ScriptedAdmission a;
    a.passes = {pass_of({candidate(0, "A01")})};
    for (int i = 0; i < c.failing_passes; ++i) a.passes.push_back(failed_pass());
    a.finalize.error = "the service did not answer";
    ScriptedEngine engine(script_for(a));
    AnalysisResult r = drive(engine);
    EXPECT_EQ(r.llm_failed_passes, c.failed_after) << c.name;
    EXPECT_TRUE(r.suggestions.empty()) << c.name;
    // The lost proposals are not booked as drops, unlike those that a working finalize leaves out,
    // which count under "cloud_finalize".
    EXPECT_TRUE(r.dropped.empty()) << c.name;
    EXPECT_TRUE(r.dropped_detail.empty()) << c.name;
  }
}

TEST_F(PassDriverTest, ClaimRulesDropTheProposalWithOneCountPerRuleAndOneDetail) {
  ScriptedAdmission a;
  protocol::CandidateWire c = candidate(0, "A01");
  c.original.claim_rules = {"R1", "R2"};
  a.passes = {pass_of({c})};
  ScriptedEngine engine(script_for(a));
  AnalysisResult r = drive(engine);
  // The plain "nhso_audit" entry counts the proposal once and each rule has its own entry, so the
  // sum of this map is larger than the number of dropped proposals. The single detail joins the
  // rules with a comma.
  EXPECT_EQ(r.dropped,
            (std::map<std::string, std::uint32_t>{{"nhso_audit", 1}, {"nhso_audit:R1", 1}, {"nhso_audit:R2", 1}}));
  EXPECT_EQ(reasons_of(r), (std::vector<std::string>{"nhso_audit:R1,R2/A01"}));
  EXPECT_TRUE(r.suggestions.empty());
}

TEST_F(PassDriverTest, AValidTwinWithAnEqualGainWinsAndItsClaimRulesDecide) {
  ScriptedAdmission a;
  protocol::CandidateWire equal = candidate(0, "C01");
  equal.original.claim_rules = {"R9"};
  // The twin starts as a copy and so takes over R9; unless its rules are cleared below, it would
  // be dropped as well.
  equal.twin = equal.original;
  equal.twin->code = "D01";  // the same gain, 0.2
  equal.twin->claim_rules = {};
  protocol::CandidateWire worse = candidate(1, "A01");
  worse.twin = worse.original;
  worse.twin->code = "B01";  // 0.1 below 0.3: the original stays
  a.passes = {pass_of({equal, worse})};
  ScriptedEngine engine(script_for(a));
  AnalysisResult r = drive(engine);
  // D01 replaces C01 at the equal gain of 0.2 before claim rules are looked at, so R9 of the
  // losing original drops nothing.
  EXPECT_EQ(codes_of(r.suggestions), (std::vector<std::string>{"A01", "D01"}));
  EXPECT_TRUE(r.dropped.empty());
}

TEST_F(PassDriverTest, EqualKeysKeepTheLargerGainThenTheHigherConfidenceThenTheFirst) {
  struct Case {
    const char* name;
    std::vector<protocol::CandidateWire> candidates;
    std::string kept_rationale;
    std::string kept_confidence;
  };
  // refine_sdx proposals of one current code share a key whatever they
  // propose.
  auto refine = [](std::uint32_t ordinal, const std::string& code, const std::string& confidence,
                   const std::string& tag) {
    // The rationale serves as a tag here: it shows which of two proposals with one key was kept.
    protocol::CandidateWire c = candidate(ordinal, code, confidence);
    c.kind = "refine_sdx";
    c.current_code = "Q01";
    c.original.rationale = tag;
    return c;
  };
  // A01 with 0.3 beats B01 with 0.1 in spite of its low confidence. C01 and D01 tie at 0.2, so
  // confidence decides: "HIGH " ranks above "medium" whatever its case and trailing space, and is
  // kept as sent. On a full tie or a lower confidence the first one stays.
  const std::vector<Case> cases = {
      {"larger gain", {refine(0, "B01", "high", "first"), refine(1, "A01", "low", "second")}, "second", "low"},
      {"higher confidence", {refine(0, "C01", "medium", "first"), refine(1, "D01", "HIGH ", "second")}, "second", "HIGH "},
      {"full tie", {refine(0, "C01", "high", "first"), refine(1, "D01", "high", "second")}, "first", "high"},
      {"lower confidence", {refine(0, "C01", "high", "first"), refine(1, "D01", "medium", "second")}, "first", "high"},
  };
  for (const Case& c : cases) {
    ScriptedAdmission a;
    a.passes = {pass_of(c.candidates)};
    ScriptedEngine engine(script_for(a));
    // The proposals refine Q01, so the admission has to carry that code before drive builds it.
    secondary_ = {"Q01"};
    AnalysisResult r = drive(engine);
    ASSERT_EQ(r.suggestions.size(), 1u) << c.name;
    EXPECT_EQ(r.suggestions[0].rationale, c.kept_rationale) << c.name;
    EXPECT_EQ(r.suggestions[0].confidence, c.kept_confidence) << c.name;
    // The loser of a merge is a duplicate, not a rejection, so it leaves neither a count nor a
    // detail.
    EXPECT_TRUE(r.dropped.empty()) << c.name;
    EXPECT_TRUE(r.dropped_detail.empty()) << c.name;
  }
}

TEST_F(PassDriverTest, AnUngroupableCandidateKeepsTheRegroupingReason) {
  ScriptedAdmission a;
  // The baseline does not contain U01 and still groups; only the trial with the proposal fails.
  a.passes = {pass_of({candidate(0, "U01")})};
  ScriptedEngine engine(script_for(a));
  AnalysisResult r = drive(engine);
  EXPECT_EQ(r.dropped, (std::map<std::string, std::uint32_t>{{"ungroupable_after", 1}}));
}

// A proposed code the grouper leaves out is dropped with its reason: it
// never becomes a suggestion to approve or export.
TEST_F(PassDriverTest, ACandidateTheGrouperCannotUseIsDroppedWithItsReason) {
  grouper_.unusable = {"A909"};
  // With 0.4 this code would stand ahead of A01 if its gain alone decided, so the test shows that
  // the check for unusable codes comes first.
  grouper_.weights["A909"] = 0.4;
  ScriptedAdmission a;
  a.passes = {pass_of({candidate(0, "A909"), candidate(1, "A01")})};
  ScriptedEngine engine(script_for(a));
  AnalysisResult r = drive(engine);
  EXPECT_EQ(codes_of(r.suggestions), (std::vector<std::string>{"A01"}));
  EXPECT_EQ(r.dropped, (std::map<std::string, std::uint32_t>{{"unusable_code", 1}}));
  EXPECT_EQ(reasons_of(r), (std::vector<std::string>{"unusable_code/A909"}));
}

TEST_F(PassDriverTest, BlockingFindingsReportTheCaseAsCodedWithoutAnyPass) {
  ScriptedAdmission a;
  a.blocking.findings = {finding("REPORT-1", "look")};
  a.blocking.rule_executed = "ORIG-1";
  // Scripted only to show that a pass which could answer is not asked for.
  a.passes = {pass_of({candidate(0, "A01")})};
  ScriptedEngine engine(script_for(a));
  AnalysisResult r = drive(engine);
  EXPECT_EQ(engine.pass_calls(), 0u);
  EXPECT_EQ(engine.finalize_calls(), 0u);
  // Skipped passes are not failed passes: the count stays 0, whereas a failed blocking call counts
  // five.
  EXPECT_EQ(r.llm_passes, 0u);
  EXPECT_EQ(r.rules_executed, (std::vector<RuleExecuted>{{"original", "ORIG-1"}}));
  ASSERT_EQ(r.original_findings.size(), 1u);
  EXPECT_EQ(r.original_findings[0].outcome, "original_review_only");
}

TEST_F(PassDriverTest, AFailedBlockingCallCountsFiveFailedPassesAndStops) {
  ScriptedAdmission a;
  a.blocking.error = "this admission is not part of the opened analysis run";
  ScriptedEngine engine(script_for(a));
  AnalysisResult r = drive(engine);
  EXPECT_EQ(r.llm_passes, 5u);
  EXPECT_EQ(r.llm_failed_passes, 5u);
  EXPECT_EQ(engine.pass_calls(), 0u);
  // Finalize is skipped too, as the driver stops at the failed blocking call.
  EXPECT_EQ(engine.finalize_calls(), 0u);
}

TEST_F(PassDriverTest, ChartFindingsOfTheLastPassThatSentThemAreReported) {
  ScriptedAdmission a;
  ScriptedPass first = pass_of({});
  first.chart_findings = std::vector<protocol::ChartFindingWire>{finding("R-1", "first")};
  ScriptedPass cleared = pass_of({});
  cleared.chart_findings = std::vector<protocol::ChartFindingWire>{};
  ScriptedPass second = pass_of({});
  second.chart_findings = std::vector<protocol::ChartFindingWire>{finding("R-2", "second")};
  a.passes = {first, cleared, second, pass_of({})};  // the fourth sends none
  ScriptedEngine engine(script_for(a));
  AnalysisResult r = drive(engine);
  // The third pass is the last to send a list. Its findings replace R-1 instead of joining it, and
  // the pass after it, which leaves the list unset, does not clear them.
  ASSERT_EQ(r.original_findings.size(), 1u);
  EXPECT_EQ(r.original_findings[0].rule, "R-2");
}

TEST(ProposalKey, PrincipalKindsShareAKeyAndSecondaryRefinementsIgnoreTheProposedCode) {
  auto key = [](const std::string& kind, const std::string& proposed, std::optional<std::string> current) {
    records::Suggestion s;
    s.kind = kind;
    s.proposed_code = proposed;
    s.current_code = std::move(current);
    return proposal_key(s);
  };
  // An admission has one principal diagnosis, so refining and changing it compete for the same
  // place.
  EXPECT_EQ(key("refine_pdx", "A01", "B01"), key("change_pdx", "A01", "B01"));
  EXPECT_EQ(key("refine_sdx", "A01", "B01"), key("refine_sdx", "C01", "B01"));
  // An addition replaces no code, so the proposed code has to tell two additions apart.
  EXPECT_NE(key("add_sdx", "A01", std::nullopt), key("add_sdx", "C01", std::nullopt));
  // A missing current code and an empty one must give the same key, or the same addition could
  // appear twice.
  EXPECT_EQ(key("add_sdx", "A01", std::nullopt), key("add_sdx", "A01", ""));
}

TEST(ReviewItems, SortByOrdinalWithCandidatesFirstAtEqualOrdinals) {
  protocol::Stage2Result result;
  result.candidates = {candidate(2, "A01"), candidate(1, "B01"), candidate(1, "C01")};
  result.drops = {drop(1, "r", "D01"), drop(0, "r", "E01")};
  std::vector<std::string> order;
  for (const ReviewItem& item : review_items(result)) {
    // The items hold pointers to candidates and drops instead of copies, so the result has to stay
    // alive while they are read.
    if (auto* c = std::get_if<const protocol::CandidateWire*>(&item.item)) {
      order.push_back((*c)->original.code);
    } else {
      order.push_back(std::get<const protocol::DropWire*>(item.item)->rejected.proposed_code);
    }
  }
  // E01 has ordinal 0. At ordinal 1 the candidates B01 and C01 keep their own order and come
  // before the drop D01; A01 with ordinal 2 ends the list.
  EXPECT_EQ(order, (std::vector<std::string>{"E01", "B01", "C01", "D01", "A01"}));
}

}  // namespace
}  // namespace kavrin::analysis
