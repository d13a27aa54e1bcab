// The finalize call and the two outcome functions: a run-stopping failure
// records its halt and raises the run's cancel flag before the caller sees
// it, after which the run sends nothing more; any other outcome passes
// through untouched.
#include "service/finalize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/service_scope.h"
#include "json/codec.h"
#include "pass_flow_testutil.h"
#include "service/journaled_request.h"
#include "service/pass_request.h"

namespace kavrin::service {
namespace {

using namespace testing;
using fake_service::ScriptedReply;
using Kind = ServiceError::Kind;

// Requests are counted under the method and path joined by one space; the pass request further
// down builds its key the same way.
constexpr std::string_view kFinalize = "POST /v1/analysis/finalize";

// Fixture on a reserved run. Every finalize() in a test shares the run's halt cell and the one
// cancel_ flag, so what the first call records decides how the next one behaves.
class Finalize : public ReservedPassRunTest {
 protected:
  const journal::RunJournal& run() const { return run_->run.journal; }
  Result<protocol::FinalizeEnvelope, ServiceError> finalize() {
    // Goes through both halves the way a caller does: post_finalize produces the outcome, and
    // note_finalize_outcome records the halt and raises cancel_ before the test sees the result.
    return note_finalize_outcome(run(), cancel_, post_finalize(flow_.client(), kBody, run()));
  }
  std::size_t sent(std::string_view method_and_path) const { return flow_.count(method_and_path); }

  static constexpr std::string_view kBody = R"({"versions":{},"evidence":{},"candidates":[]})";
  CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(Finalize, GenerationRequiredStopsTheRunBeforeAnyFurtherRequest) {
  // Only one refusal is scripted. The second finalize() below has to get its answer from the halt
  // cell, which the count of one sent request confirms.
  flow_.fake().script("POST", "/v1/analysis/finalize", ScriptedReply::error(400, "recovery_generation_required"));
  EXPECT_EQ(outcome_name(finalize()), "JournalPredatesServer");
  EXPECT_EQ(run().halt->get(), (journal::HaltReason{kHaltJournalPredatesServer, 0}));
  EXPECT_TRUE(cancel_->load());

  EXPECT_EQ(outcome_name(finalize()), "JournalPredatesServer");
  // Saving a pass request still works on a halted run. Only the send is refused, so the test needs
  // a properly saved request to show that nothing goes out for it.
  auto saved = prepare_pass_request(run_->folder(), run_->analysis_id, 0, protocol::SlotKind::base,
                                    proposal_of(*run_));
  ASSERT_TRUE(saved);
  EXPECT_EQ(outcome_name(send_journaled_request(flow_.client(), run(), *saved)), "JournalPredatesServer");
  EXPECT_EQ(sent(kFinalize), 1u);
  EXPECT_EQ(sent("POST " + saved->path), 0u);
}

TEST_F(Finalize, ThrottledIsRetriedByTheLoopAndStopsNothing) {
  // Three throttled replies are queued and three sends are expected below: the retry loop uses up
  // all three and then hands the last error back.
  for (int i = 0; i < 3; ++i) flow_.fake().script("POST", "/v1/analysis/finalize", ScriptedReply::error(429, "throttled"));
  auto r = finalize();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Api);
  EXPECT_EQ(r.error().code, protocol::ServiceErrorCode::throttled);
  EXPECT_EQ(sent(kFinalize), 3u);
  // Throttling is not run-stopping, so the halt cell stays empty and the run may finalize again
  // later.
  EXPECT_FALSE(run().halt->get());
  EXPECT_FALSE(cancel_->load());
}

TEST_F(Finalize, ReplyWithContentIsReturnedAndWithoutContentIsMalformed) {
  protocol::FinalizeEnvelope expected;
  expected.content.versions = {"v1", "stage2-evidence-v1", "c", "r", "cloud-review-v1", "p"};
  expected.content.evidence_digest = std::string(64, 'a');
  expected.content.kept = {0, 1};
  // The reply is the expected envelope written by the codec, so the equality below checks that
  // every field survives the round trip.
  flow_.fake().script("POST", "/v1/analysis/finalize", ScriptedReply::json(200, json::to_compact(expected)));
  auto got = finalize();
  ASSERT_TRUE(got) << outcome_name(got);
  EXPECT_EQ(*got, expected);

  // Valid JSON with status 200, but "kept" sits at the top level and there is no content object.
  // The reply is refused as Malformed without stopping the run.
  flow_.fake().script("POST", "/v1/analysis/finalize", ScriptedReply::json(200, R"({"kept":[0]})"));
  EXPECT_EQ(outcome_name(finalize()), "Malformed");
  EXPECT_FALSE(cancel_->load());
}

TEST_F(Finalize, RunOfAnotherScopeFailsBeforeAnyFinalizeRequest) {
  auto scope = journal::read_service_scope(run_->folder());
  ASSERT_TRUE(scope && *scope);
  // Starts from the run's real scope and changes the hospital alone, so the mismatch can come from
  // no other field.
  journal::ServiceScope other = **scope;
  other.hospital_id = "hos_" + std::string(26, '9');
  ASSERT_TRUE(journal::write_scope_file(run_->folder() / journal::kServiceScopeName, {4, other}));
  EXPECT_EQ(outcome_name(finalize()), "ScopeMismatch");
  EXPECT_EQ(sent(kFinalize), 0u);
  EXPECT_FALSE(cancel_->load());
}

// Table over note_pass_outcome. Each halt pairs a code with a generation: a restore to generation
// 7 gives {1, 7}, a restore without one gives {0, 0}, and a journal that predates the server gives
// {2, 0}.
TEST(PassOutcome, RunStoppingFailuresRecordTheirHaltAndRaiseTheFlagOthersPassUntouched) {
  struct Case {
    std::string name;
    ServiceError error;
    std::optional<journal::HaltReason> halt;
  };
  const std::vector<Case> cases = {
      {"PredatesServer", ServiceError::of(Kind::JournalPredatesServer), journal::HaltReason{2, 0}},
      {"RestoredTo7", ServiceError::restored(7), journal::HaltReason{1, 7}},
      {"RestoredWithoutGeneration", ServiceError::restored(std::nullopt), journal::HaltReason{0, 0}},
      {"Throttled", ServiceError::api(protocol::ServiceErrorCode::throttled, 429, 1000), std::nullopt},
      {"JournalDamaged", ServiceError::from_journal(storage::JournalError::Damaged), std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh journal for each case, because a halt cell keeps its first record and a shared one
    // would hide the later cases.
    journal::RunJournal run;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto out = note_pass_outcome(run, cancel, err(c.error));
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error(), c.error) << c.name;
    EXPECT_EQ(run.halt->get(), c.halt) << c.name;
    // The flag must be raised exactly when a halt is expected, so one comparison covers both the
    // stopping and the harmless cases.
    EXPECT_EQ(cancel->load(), c.halt.has_value()) << c.name;
  }
  // The cell keeps its first record; the flag is raised all the same.
  journal::RunJournal run;
  // Occupies the cell with {1, 3} first. The failure noted next would record {2, 0} on its own, so
  // finding {1, 3} afterwards proves the first record won.
  run.halt->record(1, 3);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  (void)note_pass_outcome(run, cancel, err(ServiceError::of(Kind::JournalPredatesServer)));
  EXPECT_EQ(run.halt->get(), (journal::HaltReason{1, 3}));
  EXPECT_TRUE(cancel->load());
  // A success passes through as it came.
  journal::SavedRequest request = journal::SavedRequest{};
  request.operation_key = "idk_x";
  // The run is already halted and the flag is up, yet the success is not turned into an error: the
  // function judges the outcome it is given, not the state of the run.
  auto ok = note_pass_outcome(run, cancel, request);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->operation_key, "idk_x");
}

}  // namespace
}  // namespace kavrin::service
