// One pass slot of an admission against the fake analysis service: a slot
// is journaled once, a saved request is continued under its own key, and
// an explicit recovery follows its limits.
#include "analysis/case_passes.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine_run_testutil.h"
#include "fake_service/fake_service.h"
#include "journal/recovery_chain.h"
#include "journal/saved_operations.h"
#include "json/codec.h"
#include "service/pass_request.h"

namespace kavrin::analysis {
namespace {

using testing::files_ending;
using testing::pass_outcome;
using testing::requests_to;

constexpr const char* kNoUsableResult = "this pass has no usable result; an explicit recovery is required";

class CasePasses : public testing::EngineRunTest {
 protected:
  void SetUp() override {
    EngineRunTest::SetUp();
    if (HasFatalFailure()) return;
    engine_ = open();
    ASSERT_TRUE(engine_);
  }
  Result<protocol::DownloadedResult, PassError> run(const RemoteEngine& engine, std::uint32_t index = 0,
                                                    std::string_view an = "A1") {
    return run_case_passes(engine, an, index, false, service::testing::proposal_of(*run_));
  }
  std::size_t recovers() { return requests_to(flow_, "POST", "/recover"); }

  std::shared_ptr<RemoteEngine> engine_;
};

TEST_F(CasePasses, TwoThreadsOnOneSlotJournalOneRequest) {
  const std::size_t before = files_ending(folder(), ".request");
  std::vector<std::string> outcomes(2);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] { outcomes[i] = pass_outcome(run(*engine_)); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "ok"}));
  EXPECT_EQ(files_ending(folder(), ".request"), before + 1);
  // A thread that finds the slot journaled but not yet accepted sends the
  // same request again, under the same key (the service replays it).
  const std::string key = engine_->slot_index.with([&](const std::optional<SavedSlotIndex>& index) {
    return index ? index->resume_keys.at(SlotKey{run_->analysis_id, "base", 0}) : std::string();
  });
  EXPECT_EQ(testing::pass_posts(flow_, key), requests_to(flow_, "POST", "/passes"));
  EXPECT_EQ(pass_status_of(*engine_, pass_key("A1", 0, false)), PassStatus::ResultStored);
}

TEST_F(CasePasses, ASavedRequestWithoutJobIsSentAgainUnderItsKey) {
  auto saved = service::prepare_pass_request(folder(), run_->analysis_id, 2, protocol::SlotKind::base,
                                             service::testing::proposal_of(*run_));
  ASSERT_TRUE(saved.ok());
  const std::size_t files = files_ending(folder(), ".request");
  // A restarted program: a new engine over the same folder.
  auto engine = open(true);
  ASSERT_TRUE(engine);
  EXPECT_EQ(pass_outcome(run(*engine, 2)), "ok");
  EXPECT_EQ(files_ending(folder(), ".request"), files);
  EXPECT_EQ(testing::pass_posts(flow_, saved->operation_key), 1u);
  auto op = journal::read_saved_operation(folder(), saved->operation_key);
  ASSERT_TRUE(op.ok());
  EXPECT_TRUE(op->job_id && op->result);
  // Once stored, the slot answers from the journal without a request.
  const std::size_t requests = flow_.fake().request_log().size();
  EXPECT_EQ(pass_outcome(run(*engine, 2)), "ok");
  EXPECT_EQ(flow_.fake().request_log().size(), requests);
}

TEST_F(CasePasses, AnAdmissionOutsideTheRunWritesNothing) {
  const std::size_t files = files_ending(folder(), ".request");
  EXPECT_EQ(pass_outcome(run(*engine_, 0, "A3")), "this admission is not part of the opened analysis run");
  EXPECT_EQ(files_ending(folder(), ".request"), files);
}

TEST_F(CasePasses, ARecordedHaltStopsANewSlotBeforeItIsJournaled) {
  const std::size_t files = files_ending(folder(), ".request");
  engine_->journal.halt->record(2, 0);
  EXPECT_EQ(pass_outcome(run(*engine_, 1)), "JournalPredatesServer");
  EXPECT_TRUE(engine_->cancel->load());
  EXPECT_EQ(files_ending(folder(), ".request"), files);
  EXPECT_TRUE(flow_.fake().request_log().size() > 0);
  EXPECT_EQ(requests_to(flow_, "POST", "/passes"), 0u);
}

TEST_F(CasePasses, ACancelledRunJournalsNothing) {
  const std::size_t files = files_ending(folder(), ".request");
  engine_->cancel->store(true);
  EXPECT_EQ(pass_outcome(run(*engine_, 1)), "the analysis was cancelled before this request was sent");
  EXPECT_EQ(files_ending(folder(), ".request"), files);
}

TEST_F(CasePasses, AFailedJobIsRecoveredOnce) {
  flow_.fake().fail_next_jobs(1);
  EXPECT_EQ(pass_outcome(run(*engine_)), "ok");
  EXPECT_EQ(recovers(), 1u);
  EXPECT_EQ(pass_status_of(*engine_, pass_key("A1", 0, false)), PassStatus::ResultStored);
}

TEST_F(CasePasses, RecoveriesFollowTheirLimits) {
  // The pass, its first and its second recovery all fail.
  flow_.fake().fail_next_jobs(3);
  EXPECT_EQ(pass_outcome(run(*engine_)), kNoUsableResult);
  EXPECT_EQ(recovers(), 1u);
  // One recovery decision per slot per engine, although the service has one
  // left.
  EXPECT_EQ(lookup_pass_progress(*engine_, "A1", 0, false).recoveries_remaining, 1u);
  EXPECT_EQ(pass_outcome(run(*engine_)), kNoUsableResult);
  EXPECT_EQ(recovers(), 1u);

  // A new engine makes its own decision: the second recovery.
  auto second = open(true);
  ASSERT_TRUE(second);
  EXPECT_EQ(pass_outcome(run(*second)), kNoUsableResult);
  EXPECT_EQ(recovers(), 2u);

  // No recovery is left on the service: none is tried.
  auto third = open(true);
  ASSERT_TRUE(third);
  EXPECT_EQ(pass_outcome(run(*third)), kNoUsableResult);
  EXPECT_EQ(lookup_pass_progress(*third, "A1", 0, false).recoveries_remaining, 0u);
  EXPECT_EQ(recovers(), 2u);

  // A service that still offers one never gets a third link.
  const std::size_t files = files_ending(folder(), ".request");
  const std::string pass_key_text = engine_->slot_index.with([&](const std::optional<SavedSlotIndex>& index) {
    return index ? index->resume_keys.at(SlotKey{run_->analysis_id, "base", 0}) : std::string();
  });
  auto chain_end = journal::resolve_recovery_chain(folder(), pass_key_text);
  ASSERT_TRUE(chain_end.ok());
  ASSERT_TRUE(chain_end->job_id && chain_end->recovery_of);
  protocol::JobStatus lying = testing::failed_status(*chain_end->job_id, run_->analysis_id);
  lying.generation = 2;
  lying.slot_state = protocol::SlotState::recovery_required;
  lying.recoveries_used = 1;
  lying.recoveries_remaining = 1;
  flow_.fake().script("GET", "/v1/jobs/*", fake_service::ScriptedReply::json(200, json::to_compact(lying)));
  auto fourth = open(true);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(pass_outcome(run(*fourth)), kNoUsableResult);
  EXPECT_EQ(pass_status_of(*fourth, pass_key("A1", 0, false)), PassStatus::RecoveryRequired);
  EXPECT_EQ(recovers(), 2u);
  EXPECT_EQ(files_ending(folder(), ".request"), files);
}

}  // namespace
}  // namespace kavrin::analysis
