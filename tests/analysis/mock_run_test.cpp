// The whole mock run in process: the gate set written to a test per-user
// folder, loaded like a dropped folder, analysed by the worker pool with the
// engine mock mode selects, against the pack of the demo tables and the
// built-in pack of the Thai DRG tables (when the build was given them).
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/mock_cases.h"
#include "analysis/mock_engines.h"
#include "analysis/run_pool.h"
#include "grouper/grouper_pack.h"
#include "ingest/file_set.h"
#include "ingest/record_builder.h"
#include "platform/temp_env.h"

namespace kavrin::analysis {
namespace {

struct PackCase {
  const char* name;
  std::string path;  // empty: the built-in pack; "-": skipped
};

class MockRun : public ::testing::TestWithParam<PackCase> {};

using Proposal = std::tuple<std::string, std::string, std::string, std::string>;  // AN, kind, from, to

TEST_P(MockRun, GateSetDetectsEveryGateAndMakesTheDemonstrationProposals) {
  if (GetParam().path == "-") GTEST_SKIP() << "no Thai DRG tables given (KAVRIN_DRG_TABLES)";
  testenv::TempUserEnv env;
  auto folder = write_mock_gate_set();
  ASSERT_TRUE(folder.ok()) << folder.error();
  auto set = ingest::read_claim_set(std::vector<std::filesystem::path>{*folder});
  ASSERT_TRUE(set.ok()) << set.error().to_string();
  std::shared_ptr<AnalysisEngine> engine = select_mock_engine(*set);
  ASSERT_NE(dynamic_cast<MockCaseEngine*>(engine.get()), nullptr);

  auto tables = grouper::load_grouper_pack_from(GetParam().path.empty() ? nullptr : GetParam().path.c_str());
  ASSERT_TRUE(tables.ok()) << tables.error().message;
  auto shared_tables = std::make_shared<const grouper::GrouperTables>(std::move(*tables));
  auto codes = std::make_shared<const grouper::CodeTable>(grouper::collect_pack_codes(*shared_tables));
  ingest::RecordSet records = ingest::build_records(*set, *codes);
  ASSERT_EQ(records.records.size(), 21u);
  EXPECT_TRUE(records.unrecognized_procedures.empty()) << "the pack lacks a procedure code of the mock set";

  auto run = run_analysis_workers(std::move(records.records), 4, shared_tables, codes, engine, nullptr);
  ASSERT_TRUE(run.ok()) << run.error();
  while (auto event = run->events.recv()) {
    if (std::holds_alternative<WorkerEvent::Finished>(event->value)) break;
  }
  run->join();
  std::vector<records::AnalysisResult> results = run->collect_results();
  ASSERT_EQ(results.size(), 21u);

  const char* grouper_hint = "a miss here points at the grouper data (a code the pack lacks or groups as an error), "
                             "not at the pass driver";
  for (const records::AnalysisResult& r : results) {
    SCOPED_TRACE(r.record.an);
    EXPECT_FALSE(r.grouper_failed) << r.grouper_error << "; " << grouper_hint;
    EXPECT_TRUE(r.data_rejected.empty()) << r.data_rejected.front().reason << ": " << r.data_rejected.front().detail;
    // The cases that carry blocking findings as coded skip their review passes.
    const bool blocked = r.record.an == "MOCK-C01" || (r.record.an >= "MOCK-C03" && r.record.an <= "MOCK-C06");
    EXPECT_EQ(r.llm_passes, blocked ? 0u : 5u);
    EXPECT_EQ(r.llm_failed_passes, 0u);
  }
  // Each gate admission must group to a real DRG, or its rule is checked on
  // an error DRG.
  for (const MockGateCase& gate : MOCK_GATE_CASES) {
    const std::string an = mock_gate_an(gate.gate);
    auto it = std::find_if(results.begin(), results.end(), [&](const auto& r) { return r.record.an == an; });
    ASSERT_NE(it, results.end()) << an;
    EXPECT_TRUE(it->baseline_valid) << an << " groups to " << it->baseline_drg.value_or("-") << "; " << grouper_hint;
  }
  for (const GateOutcome& o : check_mock_gates(results)) EXPECT_TRUE(o.detected) << o.gate << "; " << grouper_hint;

  std::set<Proposal> proposals;
  for (const records::AnalysisResult& r : results) {
    for (const records::Suggestion& s : r.suggestions) {
      proposals.emplace(r.record.an, s.kind, s.current_code.value_or(""), s.proposed_code);
    }
  }
  EXPECT_EQ(proposals, (std::set<Proposal>{{"MOCK-ADD", "add_sdx", "", "E119"},
                                           {"MOCK-REFINE-PDX", "refine_pdx", "I48", "I489"},
                                           {"MOCK-REFINE-SDX", "refine_sdx", "I48", "I489"},
                                           {"MOCK-CHANGE-PDX", "change_pdx", "I509", "I110"},
                                           {"MOCK-RAISE", "add_sdx", "", "K219"},
                                           {"MOCK-LOWER", "change_pdx", "J189", "K30"},
                                           {"MOCK-PAIR", "add_sdx", "", "I509"},
                                           {"MOCK-PAIR", "add_sdx", "", "E119"},
                                           {"MOCK-C03", "remove_sdx", "Z715", ""}}))
      << grouper_hint;
}

INSTANTIATE_TEST_SUITE_P(Packs, MockRun,
                         ::testing::Values(PackCase{"DemoTablesPack", KAVRIN_TEST_DEMO_PACK},
                                           PackCase{"RealTablesPack",
                                                    std::string(KAVRIN_DRG_TABLES).empty() ? "-" : ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrin::analysis
