// Pass jobs against the fake analysis service: submission with the checks
// of the accepted job, and the wait up to the result within its limits.
#include "analysis/pass_jobs.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "fake_service/fake_service.h"
#include "journal/saved_operations.h"
#include "json/codec.h"
#include "pass_jobs_testutil.h"
#include "service/job_result.h"
#include "service/pass_request.h"

namespace kavrin::analysis {
namespace {

using protocol::SlotKind;
using service::testing::outcome_name;
using testing::TestTime;

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can hold. Digits and underscores come back unchanged, so "job_" becomes "JOB_".
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A service error is reduced to its short name, such as "Malformed" or "Journal Invalid"; any
// other kind gives the full text of pass_error_text. A test can thus compare either sort with one
// string.
std::string job_outcome(const PassError& e) {
  return e.kind == PassError::Kind::Service ? outcome_name(e.service) : pass_error_text(e);
}
// A success of any value type reads "ok"; a failure goes through the overload for PassError.
template <class T>
std::string job_outcome(const Result<T, PassError>& r) {
  return r.ok() ? "ok" : job_outcome(r.error());
}

// Each test starts with a run reserved on the fake service and an engine whose waits take no real
// time. The helpers split the life of a pass into steps: journal_pass() only saves the request,
// accepted_job() also submits it, and run() carries it to its end from whatever the journal holds
// by then.
class PassJobTest : public service::testing::ReservedPassRunTest {
 protected:
  void SetUp() override {
    ReservedPassRunTest::SetUp();
    // An ASSERT that fails in the base SetUp returns only from that function, so without this
    // check the next line would go on to use a run_ that may never have been set.
    if (HasFatalFailure()) return;
    engine_ = testing::engine_on(flow_, *run_);
    time_.drive(*engine_);
  }

  const std::string& analysis_id() const { return run_->analysis_id; }

  // A new pass of A1 journaled in base slot `index`; its key.
  std::string journal_pass(std::uint32_t index = 0) {
    auto saved = service::prepare_pass_request(folder(), analysis_id(), index, SlotKind::base,
                                               service::testing::proposal_of(*run_));
    // EXPECT is used because an ASSERT can't stand in a function that returns a value. On failure
    // the key is empty, and the test goes on with the failure already recorded.
    EXPECT_TRUE(saved.ok()) << outcome_name(saved);
    return saved ? saved->operation_key : "";
  }
  journal::SavedOperation saved(const std::string& key) {
    // The operation is read from the run folder on each call, so an assertion after a submit sees
    // what was journaled, while a copy taken earlier keeps its old fields.
    auto op = journal::read_saved_operation(folder(), key);
    EXPECT_TRUE(op.ok());
    return op ? *op : journal::SavedOperation{};
  }
  // The pass of `key` submitted to the fake and its job journaled; the job id.
  std::string accepted_job(const std::string& key, std::uint32_t index = 0) {
    // Only the submission runs here, with no wait. A later run() of the same key therefore finds a
    // job id in the journal and starts with the 5000 ms wait instead of a POST.
    auto submitted = submit_pass_job(*engine_, "A1", index, false, saved(key));
    EXPECT_TRUE(submitted.ok()) << outcome_name(submitted);
    return saved(key).job_id.value_or("");
  }
  void script_status(const protocol::JobStatus& st) {
    // Each scripted reply answers one request and is then used up, so a test that expects several
    // polls has to script several replies.
    flow_.fake().script("GET", "/v1/jobs/*", fake_service::ScriptedReply::json(200, json::to_compact(st)));
  }
  std::optional<PassStatus> status(std::uint32_t index = 0, bool correction = false) const {
    return pass_status_of(*engine_, pass_key("A1", index, correction));
  }
  Result<protocol::DownloadedResult, PassError> run(const std::string& key, bool ambiguous = false) {
    return run_pass_job(*engine_, "A1", 0, SlotKind::base, key, ambiguous);
  }

  // The probe counts the status requests received so far. slept_at(0) is thus the wait before the
  // first poll, slept_at(1) the wait between the first and the second, and so on.
  TestTime time_{[this] { return testing::status_requests(flow_); }};
  std::unique_ptr<RemoteEngine> engine_;
};

// ---- submission ----

// An accepted job that echoes the saved request, then changed.
protocol::AcceptedJob echo(const journal::SavedRequest& request, std::uint32_t generation = 0) {
  // Each call makes a new job id and derives both URLs from it, so an unchanged echo is consistent
  // in itself and a case can spoil one field at a time. The slot kind is base whatever the request
  // says; only the index is copied.
  protocol::AcceptedJob job;
  job.job_id = fake_service::new_service_id("job_");
  job.analysis_id = request.analysis_id.value_or("");
  job.slot = protocol::Slot{SlotKind::base, request.slot_index.value_or(0)};
  job.generation = generation;
  job.state = protocol::JobState::queued;
  job.status_url = "/v1/jobs/" + job.job_id;
  job.result_url = "/v1/jobs/" + job.job_id + "/result";
  return job;
}

// `change` is applied to a valid echo just before it is scripted, and `outcome` is the expected
// outcome_name of the submission. `name` becomes part of the test name, so it must be unique and
// made of letters, digits or underscores.
struct AcceptedCase {
  const char* name;
  std::function<void(protocol::AcceptedJob&)> change;
  const char* outcome;
};

class AcceptedJobChecks : public PassJobTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(AcceptedJobChecks, AJobIsJournaledOnlyWhenItEchoesTheRequest) {
  const AcceptedCase& c = GetParam();
  // Slot 4 lets the cases with index 3 and 5 miss the requested slot on either side.
  const std::string key = journal_pass(4);
  protocol::AcceptedJob job = echo(saved(key).request);
  // An uneven delay shows that submit_pass_job hands back the value of the reply itself: 1234
  // comes out as 1234, neither rounded nor replaced by a default.
  job.poll_after_ms = 1234;
  c.change(job);
  flow_.fake().script("POST", "/v1/analyses/*/passes", fake_service::ScriptedReply::json(202, json::to_compact(job)));

  auto submitted = submit_pass_job(*engine_, "A1", 4, false, saved(key));
  EXPECT_EQ(outcome_name(submitted), c.outcome);
  if (submitted.ok()) {
    EXPECT_EQ(*submitted, 1234u);
    EXPECT_EQ(saved(key).job_id, job.job_id);
    // Accepting a job records no progress for the slot yet. A rejected reply does: the slot is
    // marked Open and no job id is journaled, so a later wait can't poll a job that failed the
    // checks.
    EXPECT_EQ(status(4), std::nullopt);
  } else {
    EXPECT_EQ(saved(key).job_id, std::nullopt);
    EXPECT_EQ(status(4), PassStatus::Open);
  }
  // The checks run on the reply, so the POST has been made in both branches, and a bad reply must
  // not cause a second one.
  EXPECT_EQ(testing::pass_posts(flow_, key), 1u);
}

// For a first pass the generations 0 and 2 are accepted and 3 is not, and a replayed acceptance
// counts like a new one. Slot, analysis and job id must fit the request. The URLs are compared
// with regard to case: "/v1/jobs/JOB_..." and a path ending in "/Result" both fail.
INSTANTIATE_TEST_SUITE_P(
    Replies, AcceptedJobChecks,
    ::testing::Values(
        AcceptedCase{"BaseIndex4", [](protocol::AcceptedJob&) {}, "ok"},
        AcceptedCase{"Replay", [](protocol::AcceptedJob& j) { j.idempotent_replay = true; }, "ok"},
        AcceptedCase{"Generation2", [](protocol::AcceptedJob& j) { j.generation = 2; }, "ok"},
        AcceptedCase{"Generation3", [](protocol::AcceptedJob& j) { j.generation = 3; }, "Malformed"},
        AcceptedCase{"BaseIndex5", [](protocol::AcceptedJob& j) { j.slot = {SlotKind::base, 5}; }, "Malformed"},
        AcceptedCase{"CorrectionIndex3", [](protocol::AcceptedJob& j) { j.slot = {SlotKind::correction, 3}; },
                     "Malformed"},
        AcceptedCase{"AuxiliaryIndex1", [](protocol::AcceptedJob& j) { j.slot = {SlotKind::auxiliary, 1}; },
                     "Malformed"},
        AcceptedCase{"OtherIndex", [](protocol::AcceptedJob& j) { j.slot = {SlotKind::base, 3}; }, "Malformed"},
        AcceptedCase{"OtherAnalysis",
                     [](protocol::AcceptedJob& j) { j.analysis_id = fake_service::new_service_id("anl_"); },
                     "Malformed"},
        AcceptedCase{"NotAJobId", [](protocol::AcceptedJob& j) { j.job_id = "run_" + j.job_id.substr(4); },
                     "Malformed"},
        AcceptedCase{"StatusUrlCase",
                     [](protocol::AcceptedJob& j) { j.status_url = "/v1/jobs/" + upper(j.job_id.substr(0, 4)) + j.job_id.substr(4); },
                     "Malformed"},
        AcceptedCase{"ResultUrlCase",
                     [](protocol::AcceptedJob& j) { j.result_url = "/v1/jobs/" + j.job_id + "/Result"; },
                     "Malformed"}),
    [](const auto& info) { return info.param.name; });

TEST_F(PassJobTest, ARecoveryAcceptedWithGenerationZeroIsMalformed) {
  const std::string pass = journal_pass();
  auto recovery = service::prepare_recovery_request(folder(), pass);
  ASSERT_TRUE(recovery.ok()) << outcome_name(recovery);
  // Generation 0 has to come first: its rejection leaves the recovery without a job id, so the
  // same saved operation can be submitted again with generation 1, which is then journaled.
  for (std::uint32_t generation : {0u, 1u}) {
    protocol::AcceptedJob job = echo(*recovery, generation);
    flow_.fake().script("POST", "/v1/analyses/*/recover",
                        fake_service::ScriptedReply::json(202, json::to_compact(job)));
    auto submitted = submit_pass_job(*engine_, "A1", 0, false, saved(recovery->operation_key));
    EXPECT_EQ(outcome_name(submitted), generation == 0 ? "Malformed" : "ok");
    EXPECT_EQ(saved(recovery->operation_key).job_id.has_value(), generation == 1);
  }
}

TEST_F(PassJobTest, ARecoveryWhoseChainNoLongerLinksBackSendsNothing) {
  const std::string pass = journal_pass();
  auto recovery = service::prepare_recovery_request(folder(), pass);
  ASSERT_TRUE(recovery.ok()) << outcome_name(recovery);
  journal::SavedOperation recovered = saved(pass);
  // The recovery still names the pass it came from, but the pass now names another key as its next
  // recovery. The link must hold in both directions, and the mismatch is found before anything is
  // sent.
  recovered.next_recovery = fake_service::new_service_id("idk_");
  ASSERT_TRUE(journal::write_saved_operation(folder(), recovered));
  const std::size_t before = flow_.requests().size();
  EXPECT_EQ(outcome_name(submit_pass_job(*engine_, "A1", 0, false, saved(recovery->operation_key))),
            "Journal Mismatch");
  EXPECT_EQ(flow_.requests().size(), before);
  EXPECT_EQ(status(), PassStatus::Open);
}

TEST_F(PassJobTest, ARequestOfAnotherKindIsInvalidAndNotSent) {
  journal::SavedOperation op = saved(journal_pass());
  // Only the copy in memory is changed. The kind is therefore checked on the operation passed in,
  // before a request is built from it.
  op.request.kind = journal::OperationKind::Close;
  const std::size_t before = flow_.requests().size();
  EXPECT_EQ(outcome_name(submit_pass_job(*engine_, "A1", 0, false, op)), "Journal Invalid");
  EXPECT_EQ(flow_.requests().size(), before);
}

TEST_F(PassJobTest, ARequestWithoutRecoveryGenerationHaltsTheRunWithoutSending) {
  journal::SavedOperation op = saved(journal_pass());
  // A saved request without this field can't be sent by this client at all, so the effect reaches
  // past the one pass: the halt is recorded in the journal's shared state, the cancel flag is
  // raised for the other workers, and the slot shows Halted.
  op.request.recovery_generation.reset();
  const std::size_t before = flow_.requests().size();
  EXPECT_EQ(outcome_name(submit_pass_job(*engine_, "A1", 0, false, op)), "JournalPredatesServer");
  EXPECT_EQ(flow_.requests().size(), before);
  EXPECT_EQ(engine_->journal.halt->get(), (journal::HaltReason{2, 0}));
  EXPECT_TRUE(engine_->cancel->load());
  EXPECT_EQ(status(), PassStatus::Halted);
}

TEST_F(PassJobTest, APassRefusedBecauseTheRunIsClosedIsRememberedARecoveryIsNot) {
  const std::string pass = journal_pass();
  flow_.fake().script("POST", "/v1/analyses/*/passes", fake_service::ScriptedReply::error(409, "run_closed"));
  EXPECT_EQ(outcome_name(submit_pass_job(*engine_, "A1", 0, false, saved(pass))), "Api");
  EXPECT_EQ(status(), PassStatus::Refused);
  EXPECT_TRUE(engine_->run_closed_passes.contains(pass_key("A1", 0, false)));

  auto recovery = service::prepare_recovery_request(folder(), pass);
  ASSERT_TRUE(recovery.ok()) << outcome_name(recovery);
  flow_.fake().script("POST", "/v1/analyses/*/recover", fake_service::ScriptedReply::error(409, "run_closed"));
  // The progress key is built from the arguments, not from the saved request. Passing A2, index 1
  // and correction gives the recovery an entry of its own, so the refusal of A1 recorded above
  // can't be mistaken for this one.
  EXPECT_EQ(outcome_name(submit_pass_job(*engine_, "A2", 1, true, saved(recovery->operation_key))), "Api");
  EXPECT_EQ(pass_status_of(*engine_, pass_key("A2", 1, true)), PassStatus::Refused);
  EXPECT_FALSE(engine_->run_closed_passes.contains(pass_key("A2", 1, true)));
  EXPECT_EQ(saved(pass).job_id, std::nullopt);
}

// A suspended run takes no pass until it is resumed: the refusal that
// says so stops the workers; other refusals stop only their pass.
TEST_F(PassJobTest, APassRefusedBecauseTheRunIsSuspendedStopsTheWorkers) {
  const struct {
    const char* code;
    bool stops;
  } cases[] = {{"lease_expired", true}, {"run_suspended", true}, {"slot_busy", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The flag stays raised after a case that stops the workers, so it must be lowered here or the
    // next case would start out cancelled.
    engine_->cancel->store(false);
    const std::string pass = journal_pass();
    flow_.fake().script("POST", "/v1/analyses/*/passes", fake_service::ScriptedReply::error(409, c.code));
    EXPECT_EQ(outcome_name(submit_pass_job(*engine_, "A1", 0, false, saved(pass))), "Api");
    EXPECT_EQ(status(), PassStatus::Refused);
    EXPECT_EQ(engine_->cancel->load(), c.stops);
    // A suspension raises only the cancel flag. The halt stays empty, unlike after a request
    // without a recovery generation, which sets both.
    EXPECT_FALSE(engine_->journal.halt->get());
  }
}

// A status poll refused because the run is suspended stops the workers
// as a refused submit does; another refusal ends only its own wait.
TEST_F(PassJobTest, AStatusPollRefusedBecauseTheRunIsSuspendedStopsTheWorkers) {
  const struct {
    const char* code;
    bool stops;
  } cases[] = {{"lease_expired", true}, {"run_suspended", true}, {"not_found", false}};
  std::uint32_t slot = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    engine_->cancel->store(false);
    // Each case takes a slot of its own, 1 to 3, so it starts from a freshly accepted job and not
    // from the one whose poll was refused in the case before.
    const std::string key = journal_pass(++slot);
    ASSERT_FALSE(accepted_job(key, slot).empty());
    // All three replies carry the HTTP status 409, so only the error code can decide whether the
    // workers stop.
    flow_.fake().script("GET", "/v1/jobs/*", fake_service::ScriptedReply::error(409, c.code));
    EXPECT_FALSE(run(key).ok());
    EXPECT_EQ(engine_->cancel->load(), c.stops);
    EXPECT_FALSE(engine_->journal.halt->get());
  }
}

// A write of the run that finds no room on the disk stops every worker and
// marks the run for its disk-full line; any other failure stops nothing.
TEST_F(PassJobTest, NoRoomOnTheDiskStopsTheRun) {
  // The harmless failure comes first because nothing lowers the two flags between the halves of
  // the test. The returned text is that of pass_error_text in both, so the stop is a side effect
  // that the text does not show.
  const PassError other =
      PassError::from_service(service::ServiceError::from_journal(storage::JournalError::SaveFailed));
  EXPECT_EQ(note_pass_failure(*engine_, other), pass_error_text(other));
  EXPECT_FALSE(engine_->cancel->load());
  EXPECT_FALSE(engine_->out_of_space.load());
  const PassError full = PassError::from_service(service::ServiceError::from_journal(storage::JournalError::NoSpace));
  EXPECT_EQ(note_pass_failure(*engine_, full), pass_error_text(full));
  EXPECT_TRUE(engine_->cancel->load());
  EXPECT_TRUE(engine_->out_of_space.load());
}

// ---- waiting ----

TEST_F(PassJobTest, AFreshPassIsSubmittedPolledAndDownloaded) {
  const std::string key = journal_pass();
  auto result = run(key);
  ASSERT_TRUE(result.ok()) << job_outcome(result);
  EXPECT_EQ(result->job_id, saved(key).job_id.value_or(""));
  EXPECT_TRUE(saved(key).result.has_value());
  EXPECT_EQ(status(), PassStatus::ResultStored);
  // The second fact is 2 for this pass, which used no recovery. In FinalStates, where the status
  // reports one recovery used and one remaining, it is 1.
  EXPECT_EQ(lookup_pass_progress(*engine_, "A1", 0, false), (PassFacts{true, 2}));
  EXPECT_EQ(testing::pass_posts(flow_, key), 1u);
  // The fake asks for no delay: every wait is the shortest, 1000 ms, slept
  // in slices of 250 ms; the job runs at the first poll and ends at the
  // second.
  EXPECT_EQ(time_.slept_at(0), 1000u);
  EXPECT_EQ(time_.slept_at(1), 1000u);
  EXPECT_EQ(time_.slept(), 2000u);
  // 2000 ms in slices of 250 ms make eight sleeps. Short slices let a long wait notice a cancel
  // without sleeping to its end.
  for (const TestTime::Slice& s : time_.slices()) EXPECT_EQ(s.ms, 250u);
}

TEST_F(PassJobTest, AStoredResultIsReturnedWithoutARequest) {
  const std::string key = service::testing::finished_pass(flow_, *run_);
  ASSERT_FALSE(key.empty());
  // The fetch stores the result in the run folder. The request count is taken after it, so the
  // comparison below covers run() alone.
  auto fetched = service::fetch_job_result(flow_.client(), folder(), key);
  ASSERT_TRUE(fetched.ok());
  const std::size_t before = flow_.requests().size();
  auto result = run(key);
  ASSERT_TRUE(result.ok()) << job_outcome(result);
  EXPECT_EQ(*result, *fetched);
  EXPECT_EQ(flow_.requests().size(), before);
  EXPECT_EQ(status(), PassStatus::ResultStored);
  EXPECT_TRUE(time_.slices().empty());
}

TEST_F(PassJobTest, PollingStopsAtThreeHundredPendingReplies) {
  const std::string key = journal_pass();
  const std::string job = accepted_job(key);
  // One reply more than the limit is scripted. The one left over shows that the limit of 300 ended
  // the polling and not a lack of scripted replies.
  for (int i = 0; i < 301; ++i) script_status(testing::pending_status(job, analysis_id()));
  auto result = run(key);
  EXPECT_EQ(job_outcome(result), "the service did not finish this pass within the local polling limit");
  EXPECT_EQ(testing::status_requests(flow_), 300u);
  EXPECT_EQ(flow_.fake().pending_replies("GET", "/v1/jobs/*"), 1u);
  EXPECT_EQ(status(), PassStatus::Open);
  // 5000 ms before the first request (a job found in the journal), 1000 ms
  // before each other, none after the last.
  EXPECT_EQ(time_.slept_at(0), 5000u);
  EXPECT_EQ(time_.slept(), 5000u + 299u * 1000u);
  // The last sleep happened after 299 requests, so it came before the 300th, and no time was spent
  // waiting once the limit was reached.
  EXPECT_EQ(time_.slices().back().probe, 299u);
}

TEST_F(PassJobTest, TheBudgetOfCountedWaitingEndsPolling) {
  const std::string key = journal_pass();
  const std::string job = accepted_job(key);
  engine_->poll_budget_ms = 65'000;
  // 30,000 ms is the longest wait allowed, so the delays are used as they are, and ten replies are
  // more than the budget can reach.
  for (int i = 0; i < 10; ++i) script_status(testing::pending_status(job, analysis_id(), 30'000));
  EXPECT_EQ(job_outcome(run(key)), "the service did not finish this pass within the local polling limit");
  // 5000 + 30,000 + 30,000 ms reach the budget, which is also the
  // deadline on the clock: no request after the third wait.
  EXPECT_EQ(testing::status_requests(flow_), 2u);
  EXPECT_EQ(time_.slept(), 65'000u);
}

struct WaitCase {
  const char* name;
  std::uint64_t poll_after_ms;
  std::uint64_t wait_ms;
};

class PollWaits : public PassJobTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(PollWaits, AreClampedToOneToThirtySeconds) {
  const WaitCase& c = GetParam();
  const std::string key = journal_pass();
  const std::string job = accepted_job(key);
  // The first reply carries the delay under test and the second ends the wait, which leaves
  // exactly one wait at probe value 1. A delay of 600,000 ms is cut to 30,000 there, and 0 is
  // raised to 1000. The 5000 ms before the first poll do not depend on the reply.
  script_status(testing::pending_status(job, analysis_id(), c.poll_after_ms));
  script_status(testing::failed_status(job, analysis_id()));
  EXPECT_EQ(job_outcome(run(key)), "this pass has no usable result; an explicit recovery is required");
  EXPECT_EQ(status(), PassStatus::Failed);
  EXPECT_EQ(time_.slept_at(0), 5000u);
  EXPECT_EQ(time_.slept_at(1), c.wait_ms);
}

INSTANTIATE_TEST_SUITE_P(Delays, PollWaits,
                         ::testing::Values(WaitCase{"Zero", 0, 1000}, WaitCase{"Inside", 1500, 1500},
                                           WaitCase{"TenMinutes", 600'000, 30'000}),
                         [](const auto& info) { return info.param.name; });

// `change` turns a valid pending status into a final one, and `status` is the progress the slot
// must then show.
struct FinalCase {
  const char* name;
  std::function<void(protocol::JobStatus&)> change;
  PassStatus status;
};

class FinalStates : public PassJobTest, public ::testing::WithParamInterface<FinalCase> {};

TEST_P(FinalStates, EndTheWaitWithoutAUsableResult) {
  const FinalCase& c = GetParam();
  const std::string key = journal_pass();
  const std::string job = accepted_job(key);
  protocol::JobStatus st = testing::pending_status(job, analysis_id());
  c.change(st);
  // These are set after the change so that they hold for every case. One used and one remaining
  // keep the sum of 2 that pending_status starts with (0 and 2).
  st.recoveries_used = 1;
  st.recoveries_remaining = 1;
  script_status(st);
  // The caller sees the same text for every final state; only the recorded status tells them
  // apart.
  EXPECT_EQ(job_outcome(run(key)), "this pass has no usable result; an explicit recovery is required");
  EXPECT_EQ(status(), c.status);
  EXPECT_EQ(lookup_pass_progress(*engine_, "A1", 0, false), (PassFacts{false, 1}));
}

// The first two cases both have a refused result; the slot state recovery_required is what makes
// the first RecoveryRequired instead of Refused. An abandoned job with a failed slot still ends as
// ResultUnavailable, because its result state says so.
INSTANTIATE_TEST_SUITE_P(
    Statuses, FinalStates,
    ::testing::Values(
        FinalCase{"RefusedNeedingRecovery",
                  [](protocol::JobStatus& s) {
                    s.job_state = protocol::JobState::failed;
                    s.slot_state = protocol::SlotState::recovery_required;
                    s.result_state = protocol::ResultState::refused;
                    s.refund_state = protocol::RefundState::refund_pending;
                  },
                  PassStatus::RecoveryRequired},
        FinalCase{"Refused",
                  [](protocol::JobStatus& s) {
                    s.job_state = protocol::JobState::failed;
                    s.slot_state = protocol::SlotState::failed;
                    s.result_state = protocol::ResultState::refused;
                    s.refund_state = protocol::RefundState::refunded;
                  },
                  PassStatus::Refused},
        FinalCase{"Failed",
                  [](protocol::JobStatus& s) {
                    s.job_state = protocol::JobState::failed;
                    s.slot_state = protocol::SlotState::failed;
                    s.result_state = protocol::ResultState::failed;
                  },
                  PassStatus::Failed},
        FinalCase{"ResultUnavailable",
                  [](protocol::JobStatus& s) {
                    s.job_state = protocol::JobState::abandoned;
                    s.slot_state = protocol::SlotState::failed;
                    s.result_state = protocol::ResultState::result_unavailable;
                  },
                  PassStatus::ResultUnavailable}),
    [](const auto& info) { return info.param.name; });

// `change` breaks one rule of an otherwise valid pending status; the expected outcome is the same
// for every case.
struct MalformedCase {
  const char* name;
  std::function<void(protocol::JobStatus&)> change;
};

class MalformedStatuses : public PassJobTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedStatuses, EndTheWaitAsMalformedWithTheSlotOpen) {
  const std::string key = journal_pass();
  const std::string job = accepted_job(key);
  protocol::JobStatus st = testing::pending_status(job, analysis_id());
  GetParam().change(st);
  script_status(st);
  EXPECT_EQ(job_outcome(run(key)), "Malformed");
  // A reply that contradicts itself proves nothing about the pass, so it is not recorded as
  // failed. It also ends the wait at once, without a second poll.
  EXPECT_EQ(status(), PassStatus::Open);
  EXPECT_EQ(testing::status_requests(flow_), 1u);
}

// Each case is a contradiction between fields. The attempts must add up to 24, as 1 and 23 do in
// pending_status, while 3 and 20 give 23. A result can't be available while the job still runs,
// even with the cache time that such a result carries.
INSTANTIATE_TEST_SUITE_P(
    Statuses, MalformedStatuses,
    ::testing::Values(
        MalformedCase{"AttemptsDoNotAddUp",
                      [](protocol::JobStatus& s) {
                        s.attempts_used = 3;
                        s.attempts_remaining = 20;
                      }},
        MalformedCase{"DebitedInMeasurement",
                      [](protocol::JobStatus& s) {
                        s.debited = true;
                        s.analysis_state = protocol::CreditState::debited;
                        s.billing_mode = protocol::BillingMode::measurement;
                      }},
        MalformedCase{"CacheUntilWhilePending", [](protocol::JobStatus& s) { s.cache_until = "2026-12-18T00:00:00Z"; }},
        MalformedCase{"AvailableWhileRunning",
                      [](protocol::JobStatus& s) {
                        s.result_state = protocol::ResultState::available;
                        s.cache_until = "2026-12-18T00:00:00Z";
                      }},
        MalformedCase{"AnotherJob", [](protocol::JobStatus& s) { s.job_id = fake_service::new_service_id("job_"); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(PassJobTest, NothingIsSentForAnAmbiguousSlotACancelledRunOrAHaltedOne) {
  const std::string key = journal_pass();
  const std::size_t before = flow_.requests().size();

  EXPECT_EQ(job_outcome(run(key, true)), "the saved requests for this slot are ambiguous; use explicit recovery review");
  EXPECT_EQ(status(), PassStatus::Ambiguous);

  engine_->cancel->store(true);
  EXPECT_EQ(job_outcome(run(key)), "the analysis was cancelled before this request was sent");
  // A cancel found before the submission leaves the earlier entry of the slot alone, so it still
  // reads Ambiguous. A cancel during the wait for an accepted job is recorded as Cancelled.
  EXPECT_EQ(status(), PassStatus::Ambiguous);

  // The flag is lowered so that the run gets as far as the halt. That it is up again afterwards is
  // then the work of the halted run itself, and the 9 of the record comes back in the error.
  engine_->cancel->store(false);
  engine_->journal.halt->record(1, 9);
  auto halted = run(key);
  ASSERT_FALSE(halted.ok());
  EXPECT_EQ(halted.error(), PassError::from_service(service::ServiceError::restored(9)));
  EXPECT_TRUE(engine_->cancel->load());
  EXPECT_EQ(flow_.requests().size(), before);
  EXPECT_TRUE(time_.slices().empty());
}

TEST_F(PassJobTest, ACancelDuringAWaitEndsItBeforeTheNextRequest) {
  const std::string key = journal_pass();
  accepted_job(key);
  std::shared_ptr<std::atomic<bool>> cancel = engine_->cancel;
  // The sleep of the test clock is copied before it is replaced, because the wrapper still calls
  // it to move the time and record the slice.
  service::SleepFn slept = engine_->sleep;
  int slices = 0;
  engine_->sleep = [&, cancel, slept](std::chrono::nanoseconds d) {
    slept(d);
    // The flag goes up inside the third slice of the first wait. The count must then stay at 3,
    // which shows that the flag is looked at between slices and not only at the end of the wait.
    if (++slices == 3) cancel->store(true);
  };
  EXPECT_EQ(job_outcome(run(key)), "the analysis was cancelled before this request was sent");
  EXPECT_EQ(slices, 3);
  EXPECT_EQ(testing::status_requests(flow_), 0u);
  EXPECT_EQ(status(), PassStatus::Cancelled);
}

}  // namespace
}  // namespace kavrin::analysis
