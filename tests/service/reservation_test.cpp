// The reservation: the saved bytes are sent, the reply is held against the
// body before anything is recorded, a lost reply is sent again under the
// same key and the service charges once.
#include "service/reservation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "journal/journal_testutil.h"
#include "journal/run_metadata.h"
#include "journal/saved_operations.h"
#include "json/codec.h"
#include "run_flow_testutil.h"

namespace kavrin::service {
namespace {

using namespace testing;
using fake_service::Fault;
using fake_service::ScriptedReply;
using journal::testing::id;
using protocol::CreditState;
using Kind = ServiceError::Kind;

// Turns a result into one word that the tables can compare: "ok", or the name of the error's kind.
// The journal error is added only for the kind Journal, as in "Journal Mismatch", because it says
// nothing for other kinds.
std::string outcome(const Result<protocol::ReservedRun, ServiceError>& r) {
  if (r.ok()) return "ok";
  std::string s(service_error_kind_name(r.error().kind));
  if (r.error().kind == Kind::Journal) s += std::string(" ") + std::string(storage::journal_error_name(r.error().journal));
  return s;
}

// Starts from a reply that would be accepted, spoils one thing per case, and expects the reply to
// be refused as a whole with nothing written to the journal.
TEST(ReserveRun, EveryReplyCheckRefusesAndRecordsNothing) {
  struct Case {
    std::string name;
    std::function<void(protocol::ReservedRun&)> change;
  };
  const std::vector<Case> cases = {
      {"OneAnalysisMissing", [](auto& r) { r.analyses.pop_back(); }},
      {"ClientRefTwice", [](auto& r) { r.analyses[1].client_ref = r.analyses[0].client_ref; }},
      {"TwoAdmissionsOneAnalysis", [](auto& r) { r.analyses[1].analysis_id = r.analyses[0].analysis_id; }},
      {"ForeignClientRef", [](auto& r) { r.analyses[2].client_ref = id("ref_", 999); }},
      {"AnalysisIdNotAnl", [](auto& r) { r.analyses[0].analysis_id = id("job_", 1); }},
      {"ReservedCreditsOneShort", [](auto& r) { r.reserved_credits -= 1; }},
      {"ReservedCreditsOneOver", [](auto& r) { r.reserved_credits += 1; }},
      {"ComplimentaryWithoutRestart", [](auto& r) {
         // Credits and packs are brought into line with a run that costs nothing, so the
         // complimentary flag is all that is left to refuse.
         r.complimentary = true;
         r.reserved_credits = 0;
         for (auto& a : r.analyses) a.pack_id.reset();
       }},
      {"PackInAFreeRun", [](auto& r) {
         // Zero credits are right for a measurement run, so the packs still attached to the
         // analyses are what gets it refused.
         r.billing_mode = protocol::BillingMode::measurement;
         r.reserved_credits = 0;
       }},
      {"ReservedWithoutPackInABillableRun", [](auto& r) { r.analyses[1].pack_id.reset(); }},
      {"PackNotPak", [](auto& r) { r.analyses[1].pack_id = id("anl_", 7); }},
      {"RunIdNotRun", [](auto& r) { r.run_id = id("idk_", 1); }},
      {"PolicyVersionDifferent", [](auto& r) { r.policy_version = "meter-v2"; }},
      {"VersionsDifferent", [](auto& r) { r.versions.rule = "rules-9"; }},
      {"LeaseOneSecondAfterAbsoluteEnd", [](auto& r) { r.lease_until = shifted(r.absolute_until, 1); }},
      {"AbsoluteEndNotRfc3339", [](auto& r) { r.absolute_until = r.absolute_until.substr(0, 10); }},
  };
  // One run serves all the cases. That works only because a refusal leaves the journal as it was,
  // which the comparison with the earlier snapshot confirms after the loop.
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  // Three admissions give three client refs, and the cases above index analyses up to 2.
  auto run = flow.open(admissions({"A1", "A2", "A3"}));
  ASSERT_TRUE(run);
  const journal::ReservationBody body = saved_body(run->journal.folder);
  ASSERT_EQ(body.client_refs.size(), 3u);
  const auto before = journal::testing::decoded(run->journal.folder);
  for (const Case& c : cases) {
    // Built anew for each case, so that one change does not carry over into the next.
    protocol::ReservedRun reply = sound_reply(body);
    c.change(reply);
    flow.fake().script("POST", "/v1/runs", ScriptedReply::json(201, json::to_compact(reply)));
    EXPECT_EQ(outcome(reserve_run(run->client, run->journal)), "Malformed") << c.name;
    EXPECT_FALSE(journal::read_run_metadata(run->journal.folder)->run_id) << c.name;
  }
  EXPECT_EQ(journal::testing::decoded(run->journal.folder), before);
  // One request per case: a reply that fails the checks is not asked for again.
  EXPECT_EQ(flow.count("POST /v1/runs"), cases.size());

  // The sound reply, and a lease ending with the run, are recorded.
  protocol::ReservedRun reply = sound_reply(body);
  // The boundary itself is allowed. A lease that ends together with the run passes, while one
  // second later was refused above.
  reply.lease_until = reply.absolute_until;
  flow.fake().script("POST", "/v1/runs", ScriptedReply::json(201, json::to_compact(reply)));
  ASSERT_EQ(outcome(reserve_run(run->client, run->journal)), "ok");
  auto meta = journal::read_run_metadata(run->journal.folder);
  EXPECT_EQ(meta->run_id, reply.run_id);
  EXPECT_EQ(meta->analysis_ids.size(), 3u);
  // The ids are stored by client ref, so the second ref has to lead to the second analysis
  // whatever order the reply lists them in.
  EXPECT_EQ(meta->analysis_ids.at(body.client_refs[1]), id("anl_", 2));
}

// Whether an analysis may lack a pack depends on its state and on the run. In a billable run it
// may once its credit is debited or released, but not while it is reserved. A measurement run
// holds no credits, so even a reserved analysis needs no pack.
TEST(ReserveRun, CreditRulesWithoutAPack) {
  struct Case {
    std::string name;
    protocol::BillingMode mode;
    bool complimentary;
    CreditState state;
    bool accepted;
  };
  using protocol::BillingMode;
  const std::vector<Case> cases = {
      {"BillableDebited", BillingMode::billable, false, CreditState::debited, true},
      {"BillableReleased", BillingMode::billable, false, CreditState::released, true},
      {"BillableReserved", BillingMode::billable, false, CreditState::reserved, false},
      {"MeasurementReserved", BillingMode::measurement, false, CreditState::reserved, true},
  };
  for (const Case& c : cases) {
    // Each case needs a new run, because an accepted reply records a run id and a later reply with
    // another id would be refused for that reason.
    ServiceFlow flow;
    ASSERT_TRUE(flow.ready());
    auto run = flow.open(admissions({"A1", "A2"}));
    ASSERT_TRUE(run);
    protocol::ReservedRun reply = sound_reply(saved_body(run->journal.folder));
    reply.billing_mode = c.mode;
    reply.complimentary = c.complimentary;
    // Asked after the mode and the flag are set, since the answer depends on them. A run that
    // holds no credits must show zero credits and no packs, or the reply would be refused before
    // the rule under test matters.
    if (!reply.holds_credits()) {
      reply.reserved_credits = 0;
      for (auto& a : reply.analyses) a.pack_id.reset();
    }
    // Only the first analysis is altered. In a billable run the second keeps its pack and remains
    // a sound neighbour.
    reply.analyses[0].pack_id.reset();
    reply.analyses[0].state = c.state;
    flow.fake().script("POST", "/v1/runs", ScriptedReply::json(201, json::to_compact(reply)));
    EXPECT_EQ(outcome(reserve_run(run->client, run->journal)), c.accepted ? "ok" : "Malformed") << c.name;
  }
}

// Rewrites the run's saved reservation with `change` applied.
void tamper(const std::filesystem::path& folder, const std::function<void(journal::SavedRequest&)>& change) {
  // The metadata names the creation key, and the reservation is saved under that key. The ASSERT
  // macros need a function that returns void.
  auto meta = journal::read_run_metadata(folder);
  ASSERT_TRUE(meta.ok());
  auto saved = journal::read_saved_operation(folder, meta->creation_key);
  ASSERT_TRUE(saved.ok());
  // The change is made to the decoded request and the whole operation is written back, so the file
  // stays readable and only its content disagrees.
  change(saved->request);
  ASSERT_TRUE(journal::write_saved_operation(folder, *saved).ok());
}

TEST(ReserveRun, SavedReservationThatCannotBeTrustedIsNeverSent) {
  struct Case {
    std::string name;
    std::function<void(journal::SavedRequest&)> change;
    std::string outcome;
  };
  // A missing generation means the journal predates the server. Versions or a generation that
  // differ from those inside the body are a mismatch, and so are missing versions. A body that
  // does not decode as a reservation is damage.
  const std::vector<Case> cases = {
      {"WithoutRecoveryGeneration", [](auto& r) { r.recovery_generation.reset(); }, "JournalPredatesServer"},
      {"BodyVersionsDifferFromTheRequests", [](auto& r) { r.versions->rule = "rules-0"; }, "Journal Mismatch"},
      {"RequestWithoutVersions", [](auto& r) { r.versions.reset(); }, "Journal Mismatch"},
      {"GenerationDiffersFromTheBodys", [](auto& r) { *r.recovery_generation += 1; }, "Journal Mismatch"},
      {"BodyThatIsNoReservation", [](auto& r) { r.body = "{\"creation_key\":1}"; }, "Journal Damaged"},
  };
  for (const Case& c : cases) {
    ServiceFlow flow;
    ASSERT_TRUE(flow.ready());
    auto run = flow.open(admissions({"A1"}));
    ASSERT_TRUE(run);
    tamper(run->journal.folder, c.change);
    EXPECT_EQ(outcome(reserve_run(run->client, run->journal)), c.outcome) << c.name;
    // The checks come before the first send, so the service sees no request at all.
    EXPECT_EQ(flow.count("POST /v1/runs"), 0u) << c.name;
    EXPECT_FALSE(journal::read_run_metadata(run->journal.folder)->run_id) << c.name;
    if (c.outcome == "JournalPredatesServer") {
      // This outcome is also recorded as a halt, with detail 0, so later calls that are given this
      // journal stop before they send.
      EXPECT_EQ(run->journal.halt->get(), (journal::HaltReason{kHaltJournalPredatesServer, 0})) << c.name;
    }
  }
}

// In both cases the service has booked the run before the client learns of it. One client sees a
// 503 with a delay and the other sees no reply, and both must send again without a second charge.
TEST(ReserveRun, LostReplyIsSentAgainAndTheServiceChargesOnce) {
  struct Case {
    std::string name;
    Fault fault;
  };
  Fault answer;
  answer.kind = Fault::Kind::kCommitThenAnswer;
  answer.status = 503;
  answer.retry_after = "1";
  Fault drop;
  drop.kind = Fault::Kind::kCommitThenDrop;
  const std::vector<Case> cases = {{"CommittedThen503", answer}, {"CommittedThenDropped", drop}};
  for (const Case& c : cases) {
    ServiceFlow flow;
    ASSERT_TRUE(flow.ready());
    auto run = flow.open(admissions({"A1", "A2", "A3"}));
    ASSERT_TRUE(run);
    flow.fake().inject_fault("POST", "/v1/runs", c.fault);
    auto reserved = reserve_run(run->client, run->journal);
    ASSERT_TRUE(reserved.ok()) << c.name << ": " << describe_service_error(reserved.error());
    // The answer comes from the second send, which found the run already booked.
    EXPECT_TRUE(reserved->idempotent_replay) << c.name;

    std::vector<fake_service::LoggedRequest> sends;
    for (const auto& r : flow.fake().request_log())
      if (r.path == "/v1/runs") sends.push_back(r);
    ASSERT_EQ(sends.size(), 2u) << c.name;
    // The body is sent again byte for byte. Its creation key, which is also the name of the
    // journal folder, lets the service recognise the run.
    EXPECT_EQ(sends[0].body, sends[1].body) << c.name;
    EXPECT_EQ(journal::ReservationBody::deserialize(sends[1].body)->creation_key,
              run->journal.folder.filename().string())
        << c.name;
    const fake_service::Ledger ledger = flow.fake().ledger();
    ASSERT_EQ(ledger.runs.size(), 1u) << c.name;
    // Three admissions cost three credits. Booking the repeat as a new run would show up as a
    // second ledger entry.
    EXPECT_EQ(ledger.runs[0].reserved, 3u) << c.name;
    EXPECT_TRUE(flow.fake().check_ledger_invariants().ok()) << c.name;

    auto meta = journal::read_run_metadata(run->journal.folder);
    EXPECT_EQ(meta->run_id, ledger.runs[0].run_id) << c.name;
    EXPECT_EQ(meta->analysis_ids.size(), 3u) << c.name;

    // Another replay leaves run.meta's content as it was.
    const auto before = journal::testing::decoded(run->journal.folder);
    // Reserving a run that is already reserved is allowed: the reply is a replay with the same run
    // id, so it agrees with what is recorded.
    auto again = reserve_run(run->client, run->journal);
    ASSERT_TRUE(again.ok()) << c.name;
    EXPECT_TRUE(again->idempotent_replay) << c.name;
    EXPECT_EQ(again->run_id, reserved->run_id) << c.name;
    EXPECT_EQ(journal::testing::decoded(run->journal.folder), before) << c.name;
    EXPECT_EQ(flow.fake().ledger().runs.size(), 1u) << c.name;
  }
}

TEST(ReserveRun, ASecondDifferentRunIdIsRefusedAndTheFirstIsKept) {
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  auto run = flow.open(admissions({"A1", "A2"}));
  ASSERT_TRUE(run);
  auto first = reserve_run(run->client, run->journal);
  ASSERT_TRUE(first.ok()) << describe_service_error(first.error());
  const auto before = journal::testing::decoded(run->journal.folder);

  // A copy of the real reply with another run id passes every check on the reply itself. The
  // conflict appears only against the recorded id, so the outcome is a journal mismatch and not
  // Malformed.
  protocol::ReservedRun other = *first;
  other.run_id = id("run_", 77);
  other.idempotent_replay = true;
  flow.fake().script("POST", "/v1/runs", ScriptedReply::json(201, json::to_compact(other)));
  EXPECT_EQ(outcome(reserve_run(run->client, run->journal)), "Journal Mismatch");
  EXPECT_EQ(journal::read_run_metadata(run->journal.folder)->run_id, first->run_id);
  EXPECT_EQ(journal::testing::decoded(run->journal.folder), before);
}

}  // namespace
}  // namespace kavrin::service
