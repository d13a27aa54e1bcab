/*
 * Checks the two mock engines through the calls an analysis makes on them: a pass, the blocking
 * findings, finalize and a filtered correction. FixedMockEngine is shown to answer a pass with
 * nothing but its envelope. MockCaseEngine answers from the stored fixture that belongs to the
 * admission's AN, provided the admission still has the content the fixture was made for. The tests
 * take their admissions from mock_record and edit their own copies to reach the error cases.
 */
#include "analysis/mock_engines.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/mock_cases.h"
#include "analysis/mock_fixture_sources.h"

namespace kavrin::analysis {
namespace {

// Returns a copy, so a test may change the record without touching the mock set. An unknown AN
// marks the test as failed but does not stop it: the caller goes on with a blank record.
records::Record mock_record(std::string_view an) {
  for (records::Record& r : mock_case_records()) {
    if (r.an == an) return r;
  }
  ADD_FAILURE() << "no mock admission " << an;
  return {};
}

std::vector<records::Suggestion> three_suggestions() { return std::vector<records::Suggestion>(3); }

TEST(FixedMockEngine, EveryPassIsTheSameEmptyAnswer) {
  FixedMockEngine engine;
  records::Record any = mock_record("MOCK-ADD");
  auto pass = engine.run_pass(any, 3);
  ASSERT_TRUE(pass.ok()) << pass.error();
  const protocol::Stage2Result& r = pass->result;
  EXPECT_EQ(r.slot, (protocol::SlotWire{"base", 3}));
  EXPECT_EQ(r.evidence_digest, std::string(64, '0'));
  EXPECT_EQ(r.schema, "stage2-result-v1");
  EXPECT_EQ(r.operation, "proposal");
  EXPECT_EQ(r.versions, (protocol::ResultVersions{"v1", "stage2-evidence-v1", "analysis-config-v1", "analysis-v1",
                                                  "local-v1", "meter-v1"}));
  EXPECT_TRUE(r.candidates.empty() && r.drops.empty() && r.treatment.empty() && r.exclusions.empty());
  EXPECT_EQ(r.metrics, protocol::MetricsWire{});
  EXPECT_FALSE(r.correction || r.chart_findings || r.rule_executed);
  EXPECT_TRUE(pass->treatment_checks.empty());

  EXPECT_EQ(*engine.case_blocking_findings(any), BlockingFindings{});
  // The kept list holds positions in the submitted list, not codes, so 0, 1, 2 means that all
  // three blank suggestions survive.
  EXPECT_EQ(engine.finalize_suggestions(any, three_suggestions())->kept, (std::vector<std::uint32_t>{0, 1, 2}));
  auto correction = engine.filtered_correction(any, 0, {});
  ASSERT_FALSE(correction.ok());
  EXPECT_EQ(correction.error(), "filtered evidence correction is unavailable");
  EXPECT_FALSE(engine.versions() || engine.is_halted() || engine.is_outside_run("X"));
  EXPECT_TRUE(engine.supports_passes());
}

TEST(MockCaseEngine, PassAnswersAreRestampedWithThePassNumber) {
  MockCaseEngine engine;
  records::Record add = mock_record("MOCK-ADD");
  auto pass2 = engine.run_pass(add, 2);
  ASSERT_TRUE(pass2.ok()) << pass2.error();
  EXPECT_EQ(pass2->result.slot.index, 2);
  ASSERT_EQ(pass2->result.candidates.size(), 1u);
  const protocol::CandidateWire& c = pass2->result.candidates[0];
  EXPECT_EQ(c.kind, "add_sdx");
  EXPECT_EQ(c.raw_code, "E119");
  // The pair is the slot and the position within the pass: slot 2, first candidate. The
  // occurrences below must carry the same slot as the origin.
  EXPECT_EQ(c.origin, (protocol::OriginWire{2, 0}));
  EXPECT_EQ(c.occurrences, (std::vector<protocol::OriginWire>{{2, 0}}));
  EXPECT_TRUE(pass2->treatment_checks.empty());

  // Asked after pass 2 on the same engine: had that pass written its number into the shared
  // fixture, slot 2 would show up here.
  auto pass0 = engine.run_pass(add, 0);
  ASSERT_TRUE(pass0.ok());
  EXPECT_EQ(pass0->result.slot.index, 0);
  EXPECT_EQ(pass0->result.candidates[0].origin.slot, 0) << "the fixture itself never changes";

  auto pair = engine.run_pass(mock_record("MOCK-PAIR"), 4);
  ASSERT_TRUE(pair.ok());
  // Only the slot follows the pass number; the second candidate keeps its position 1.
  EXPECT_EQ(pair->result.candidates.at(1).origin, (protocol::OriginWire{4, 1}));
  auto s02 = engine.run_pass(mock_record("MOCK-S02"), 1);
  ASSERT_TRUE(s02.ok());
  EXPECT_EQ(s02->result.chart_findings->at(0).rule, "CLAIM-B03") << "chart findings are copied as stored";
}

TEST(MockCaseEngine, BlockingFindingsOfTheCaseAsCoded) {
  MockCaseEngine engine;
  auto c01 = engine.case_blocking_findings(mock_record("MOCK-C01"));
  ASSERT_TRUE(c01.ok()) << c01.error();
  ASSERT_EQ(c01->findings.size(), 1u);
  EXPECT_EQ(c01->findings[0].rule, "CLAIM-C01");
  EXPECT_FALSE(c01->rule_executed);
  auto add = engine.case_blocking_findings(mock_record("MOCK-ADD"));
  ASSERT_TRUE(add.ok());
  EXPECT_TRUE(add->findings.empty());
  EXPECT_EQ(engine.finalize_suggestions(mock_record("MOCK-ADD"), three_suggestions())->kept,
            (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(engine.filtered_correction(mock_record("MOCK-ADD"), 1, {}).error(),
            "filtered evidence correction is unavailable");
}

TEST(MockCaseEngine, AdmissionsWithoutTheirFixtureFail) {
  MockCaseEngine engine;
  records::Record other = mock_record("MOCK-ADD");
  // The content is still that of MOCK-ADD, so this failure comes from the AN alone.
  other.an = "AN-0001";
  EXPECT_EQ(engine.run_pass(other, 0).error(), "unknown mock fixture");
  EXPECT_EQ(engine.case_blocking_findings(other).error(), "unknown mock fixture");
  records::Record c02 = mock_record("MOCK-C02");
  // Here the AN still finds a fixture, but the changed diagnosis no longer matches the source
  // stored with it, which gives the other error.
  c02.diagnoses.at(0).code = "J180";
  EXPECT_EQ(engine.run_pass(c02, 0).error(), "mock fixture source changed");
  EXPECT_EQ(engine.case_blocking_findings(c02).error(), "mock fixture source changed");
}

}  // namespace
}  // namespace kavrin::analysis
