// The fake's billing mode, driven over plain HTTP on loopback with the
// protocol library's own writers and strict readers, so that the fake and
// the product read every message the same way.
#include <gtest/gtest.h>

#include <thread>

#include "equipment/embedded_catalog.h"
#include "evidence/evidence.h"
#include "fake_service/curl_helper.h"
#include "fake_service/fake_service.h"
#include "journal/reservation_body.h"
#include "journal/saved_request.h"
#include "json/parse.h"
#include "platform/sha256.h"
#include "protocol/account_replies.h"
#include "protocol/content_replies.h"
#include "protocol/control_replies.h"
#include "protocol/downloaded_result.h"
#include "protocol/equipment_reply.h"
#include "protocol/finalize_request.h"
#include "protocol/job_replies.h"
#include "protocol/reply_envelope.h"
#include "protocol/request_bodies.h"
#include "protocol/run_replies.h"
#include "protocol/stage2_result.h"
#include "storage/identifier.h"

namespace kavrin::fake_service {
namespace {

using testing::curl_send;
using testing::CurlRequest;

// Pads the number with zeros to 26 digits after the prefix, so row(1) is "row_", 25 zeros and a 1.
// A size_t has at most 20 digits, so the subtraction cannot wrap.
std::string row(std::size_t n) {
  std::string digits = std::to_string(n);
  return "row_" + std::string(26 - digits.size(), '0') + digits;
}

// Each call asks for a new id, so a body built twice is two operations. A test that wants a resend
// has to keep the body and send it again.
std::string key() { return storage::new_id("idk_").value(); }
std::string client_ref() { return storage::new_id("ref_").value(); }

// Reservations, passes and the finalize request share this one set. Its evidence schema has to
// match the one sample_evidence() sets.
records::Versions versions() {
  return {"v1", "stage2-evidence-v1", "analysis-config-v1", "analysis-cloud-v1", "cloud-review-v1", "meter-v1"};
}

// Built from constants alone, so separate calls give equal evidence and a digest computed in a
// test can be compared with the one the service reports. The tests on candidates cite row(1) and
// row(2), the two diagnoses here, so renumbering the rows breaks them.
evidence::Evidence sample_evidence() {
  evidence::Evidence e;
  e.schema = "stage2-evidence-v1";
  e.sex = evidence::EvidenceSex::Female;
  e.los = 3;
  e.baseline = {"04103", 1.25, 1.5, {0, 1, 3}};
  e.diagnoses = {{row(1), "J189", 1}, {row(2), "E119", 2}};
  e.drugs = {{row(3), "D1", "Ceftriaxone 1 g", 120.0, {true, false}}};
  return e;
}

// What came back from one request. `body` is filled only when `text` parses as strict JSON;
// otherwise it keeps its default value, as it does when the connection is dropped and there is no
// reply to read.
struct Answer {
  long status = 0;
  CURLcode code = CURLE_OK;
  std::string text;
  json::Value body;
};

// Each test gets a service of its own, and so empty books. The helpers that expect success check
// status, shape and agreement with the request; a test that expects a refusal uses post() and
// error_code() instead.
class BillingTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  // Replaces the running service, so a test may call it again with other options before its first
  // request. When SetUp calls it, a failed ASSERT keeps GoogleTest from running the test body.
  void start(BillingOptions billing) {
    Options options;
    options.transport = Transport::kHttp;
    options.billing = std::move(billing);
    auto started = FakeService::start(std::move(options));
    ASSERT_TRUE(started.ok());
    fake_ = std::move(*started);
  }

  // `path` must begin with a slash, which is cut off because the base URL already ends in one:
  // "/v1/runs" becomes the base URL followed by "v1/runs". The URL is read at each call, so
  // requests follow a service replaced by start().
  Answer call(std::string method, std::string_view path, std::string body = "", long timeout_ms = 10000) {
    CurlRequest r;
    r.method = std::move(method);
    r.url = fake_->base_url() + std::string(path.substr(1));
    r.body = std::move(body);
    r.headers = {"Authorization: Bearer test-token", "Content-Type: application/json"};
    r.timeout_ms = timeout_ms;
    auto reply = curl_send(r);
    Answer a{reply.status, reply.code, reply.body, {}};
    // Every JSON reply, errors included, has its envelope checked here, so tests need not repeat
    // it. The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
    if (auto v = json::parse_json_strict(reply.body)) {
      a.body = std::move(*v);
      EXPECT_TRUE(protocol::check_reply_envelope(a.body)) << reply.body;
    }
    return a;
  }
  Answer post(std::string_view path, std::string body) { return call("POST", path, std::move(body)); }
  Answer get(std::string_view path) { return call("GET", path); }

  // A missing or non-string code gives an empty string, so a comparison with the expected code
  // fails in the test's own EXPECT rather than through a null pointer.
  static std::string error_code(const Answer& a) {
    const json::Value* e = a.body.find("error");
    const json::Value* c = e ? e->find("code") : nullptr;
    return c && c->is_string() ? std::string(c->as_string()) : std::string();
  }

  // The exact text that is posted. RequestCountsTellResendsApart digests it again to compare with
  // the digest the service recorded, so both have to come from this function.
  static std::string reservation_text(const journal::ReservationBody& body) { return json::to_compact(body); }

  // One fresh client reference per admission, under the generation the service has now. With 0
  // admissions the list stays empty for the test to fill in itself.
  journal::ReservationBody reservation(std::size_t admissions) {
    journal::ReservationBody body{key(), {}, versions(), fake_->generation(), std::nullopt};
    for (std::size_t i = 0; i < admissions; ++i) body.client_refs.push_back(client_ref());
    return body;
  }

  // For reservations that must succeed. A replay is answered with 201 too, so resends may go
  // through here as well. If the reply cannot be read, a default run comes back with the failure
  // already recorded, so check analyses.size() before indexing.
  protocol::ReservedRun reserve(const journal::ReservationBody& body) {
    Answer a = post("/v1/runs", reservation_text(body));
    EXPECT_EQ(a.status, 201) << a.text;
    auto run = protocol::ReservedRun::from_value(a.body);
    EXPECT_TRUE(run.ok()) << a.text;
    if (!run) return {};
    EXPECT_TRUE(run->accept(body)) << a.text;
    return *run;
  }

  std::string evidence_text() { return sample_evidence().canonical_bytes().value(); }

  // A proposal pass on base slot `index`; the saved request it would be.
  journal::SavedRequest pass_request(const std::string& analysis_id, std::uint32_t index = 0) {
    // A new operation key is drawn here on each call. Two calls for the same slot therefore make
    // two competing passes; to get a replay, post the same saved request twice.
    protocol::PassBody body{key(), {protocol::SlotKind::base, index}, versions(), fake_->generation(),
                            protocol::PassPayload::proposal(evidence_text())};
    journal::SavedRequest r;
    // The key, generation and slot are copied from what was serialized, because submit() and the
    // polling check the service's replies against this record and not against the body text.
    r.operation_key = body.operation_key;
    r.kind = journal::OperationKind::Pass;
    r.path = "/v1/analyses/" + analysis_id + "/passes";
    r.body = body.serialize().value();
    r.versions = versions();
    r.analysis_id = analysis_id;
    r.slot_kind = "base";
    r.slot_index = index;
    r.recovery_generation = body.recovery_generation;
    return r;
  }

  // Serves passes and recoveries alike, since both are answered with 202 and a job. The reply is
  // also matched against the saved request, so a recovery must have its own key, kind and path
  // filled in first.
  protocol::AcceptedJob submit(const journal::SavedRequest& request) {
    Answer a = post(request.path, request.body);
    EXPECT_EQ(a.status, 202) << a.text;
    auto job = protocol::AcceptedJob::from_value(a.body);
    EXPECT_TRUE(job.ok()) << a.text;
    if (!job) return {};
    EXPECT_TRUE(job->accept(request)) << a.text;
    return *job;
  }

  // Polls until the job leaves queued and running (at most ten polls).
  protocol::JobStatus poll_until_done(const std::string& job_id, const journal::SavedRequest& request) {
    // The operation as a journal would hold it once the job id is known; each polled status must
    // be acceptable for it.
    journal::SavedOperation operation{4, request, job_id, std::nullopt, std::nullopt, std::nullopt};
    protocol::JobStatus last;
    for (int i = 0; i < 10; ++i) {
      Answer a = get("/v1/jobs/" + job_id);
      EXPECT_EQ(a.status, 200) << a.text;
      auto status = protocol::JobStatus::from_value(a.body);
      EXPECT_TRUE(status.ok()) << a.text;
      // An unreadable status ends the polling. The caller then gets the last status that could be
      // read, or a default one if there was none.
      if (!status) break;
      EXPECT_TRUE(status->accept(operation)) << a.text;
      last = *status;
      // There is no sleep between polls. After ten of them the last status is returned even if the
      // job is still running, so a caller that needs the end has to check job_state.
      if (last.job_state != protocol::JobState::queued && last.job_state != protocol::JobState::running) break;
    }
    return last;
  }

  // One base pass of the analysis, polled to its end.
  protocol::JobStatus run_pass(const std::string& analysis_id) {
    // Takes base slot 0. The request is kept in a variable because polling matches each status
    // against it.
    auto request = pass_request(analysis_id);
    auto job = submit(request);
    return poll_until_done(job.job_id, request);
  }

  // Draws a new operation key per call, so closing a run twice through here sends two different
  // operations. A test that needs the replay of a close has to build the body once and post it
  // twice, as HeldCloseIsCommittedWhileTheClientIsGone does.
  protocol::ClosedRun close(const std::string& run_id, protocol::CloseMode mode = protocol::CloseMode::complete) {
    std::string body = "{\"operation_key\":\"" + key() + "\",\"mode\":\"" +
                       (mode == protocol::CloseMode::complete ? "complete" : "cancel") +
                       "\",\"recovery_generation\":" + std::to_string(fake_->generation()) + "}";
    Answer a = post("/v1/runs/" + run_id + "/close", body);
    EXPECT_EQ(a.status, 200) << a.text;
    auto closed = protocol::ClosedRun::from_value(a.body);
    EXPECT_TRUE(closed.ok()) << a.text;
    return closed.ok() ? *closed : protocol::ClosedRun{};
  }

  // The pointer refers into `ledger` and is valid only as long as that object lives, so keep the
  // ledger in a local while using it. An unknown run records a failure and returns null.
  const RunLedger* run_books(const Ledger& ledger, const std::string& run_id) {
    for (const auto& r : ledger.runs)
      if (r.run_id == run_id) return &r;
    ADD_FAILURE() << "no books for " << run_id;
    return nullptr;
  }

  // The books of run `run_id` as the ledger has them now, and the ledger's
  // invariants.
  void expect_books(const std::string& run_id, std::uint32_t reserved, std::uint32_t debited,
                    std::uint32_t released) {
    // Held in a local so that the pointer from run_books() stays valid through the comparisons
    // below.
    const Ledger ledger = fake_->ledger();
    const RunLedger* books = run_books(ledger, run_id);
    ASSERT_NE(books, nullptr);
    EXPECT_EQ(books->reserved, reserved);
    EXPECT_EQ(books->debited, debited);
    EXPECT_EQ(books->released, released);
    EXPECT_TRUE(fake_->check_ledger_invariants().ok());
  }

  // Owned by the fixture: start() swaps it, and the last one goes away with the test.
  std::unique_ptr<FakeService> fake_;
};

// Both sends carry the same creation key and the same content, so the second gets the first run
// back. Reserved stays at 2; counting the resend as new would make it 4 or add a second run.
TEST_F(BillingTest, SameReservationTwiceIsOneRunAndAReplay) {
  auto body = reservation(2);
  auto first = reserve(body);
  auto second = reserve(body);
  EXPECT_FALSE(first.idempotent_replay);
  EXPECT_TRUE(second.idempotent_replay);
  EXPECT_EQ(second.run_id, first.run_id);
  EXPECT_EQ(second.analyses, first.analyses);
  EXPECT_EQ(fake_->ledger().runs.size(), 1u);
  EXPECT_EQ(fake_->ledger().runs[0].reserved, 2u);
  EXPECT_TRUE(fake_->check_ledger_invariants().ok());
}

TEST_F(BillingTest, ChangedBodyUnderTheSameCreationKeyIsAConflict) {
  auto body = reservation(2);
  reserve(body);
  // The creation key stays while the content changes from two references to one, which is what
  // separates a conflict from a replay.
  body.client_refs.pop_back();
  // Posted directly because reserve() expects a 201.
  Answer again = post("/v1/runs", reservation_text(body));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(error_code(again), "idempotency_key_conflict");
  EXPECT_EQ(fake_->ledger().runs.size(), 1u);
}

TEST_F(BillingTest, HappyRunDebitsEachAnalysisOnceAndReleasesNothing) {
  // The quote stands by itself: nothing from it goes into the reservation below. Its count of 3
  // and its three version names must match the arguments of accept().
  Answer quote = post("/v1/quote",
                      R"({"capabilities":{"api":"v1","safeguard":"cloud-review-v1","schema":"stage2-evidence-v1"},)"
                      R"("eligible_count":3})");
  auto q = protocol::Quote::from_value(quote.body);
  ASSERT_TRUE(q.ok()) << quote.text;
  EXPECT_TRUE(q->accept(3, {"v1", "stage2-evidence-v1", "cloud-review-v1"}, std::nullopt)) << quote.text;

  auto run = reserve(reservation(3));
  ASSERT_EQ(run.analyses.size(), 3u);
  for (const auto& a : run.analyses) {
    // One succeeded pass debits one credit, so the three rounds use up the three reserved and
    // leave nothing for the close to release.
    auto status = run_pass(a.analysis_id);
    EXPECT_EQ(status.job_state, protocol::JobState::succeeded);
    EXPECT_TRUE(status.debited);
  }
  auto closed = close(run.run_id);
  EXPECT_EQ(closed.state, protocol::RunState::completed);
  EXPECT_EQ(closed.released_credits, 0u);

  Ledger ledger = fake_->ledger();
  const RunLedger* books = run_books(ledger, run.run_id);
  ASSERT_NE(books, nullptr);
  EXPECT_TRUE(books->closed);
  EXPECT_EQ(books->reserved, 3u);
  EXPECT_EQ(books->debited, 3u);
  EXPECT_EQ(books->released, 0u);
  // One charge per debited analysis. The invariants check below ties these charges to the totals
  // of the run.
  EXPECT_EQ(ledger.charges.size(), 3u);
  auto invariants = fake_->check_ledger_invariants();
  EXPECT_TRUE(invariants.ok()) << invariants.error();

  // The account agrees with the books: three consumed, none held.
  Answer account = get("/v1/account");
  auto acc = protocol::Account::from_value(account.body);
  ASSERT_TRUE(acc.ok()) << account.text;
  EXPECT_TRUE(acc->accept(std::nullopt)) << account.text;
  EXPECT_EQ(acc->consumed_total, 3);
  EXPECT_EQ(acc->held_total, 0);
}

TEST_F(BillingTest, RunClosedAfterOneDebitReleasesTheOtherTwo) {
  auto run = reserve(reservation(3));
  ASSERT_EQ(run.analyses.size(), 3u);
  // One of three credits is debited, so the close has 3 - 1 = 2 left to release.
  run_pass(run.analyses[0].analysis_id);
  auto closed = close(run.run_id);
  EXPECT_EQ(closed.released_credits, 2u);
  const RunLedger* books = run_books(fake_->ledger(), run.run_id);
  Ledger ledger = fake_->ledger();
  books = run_books(ledger, run.run_id);
  ASSERT_NE(books, nullptr);
  EXPECT_EQ(books->reserved, 3u);
  EXPECT_EQ(books->debited, 1u);
  EXPECT_EQ(books->released, 2u);
  EXPECT_TRUE(fake_->check_ledger_invariants().ok());

  // Polling the finished job again, or closing again, moves no credit.
  close(run.run_id);
  // The close just above ran under a new operation key, so this shows that a second, separate
  // close leaves the debit at 1. The ledger passed here lives until the end of the whole
  // expression, which covers the read through the pointer.
  EXPECT_EQ(run_books(fake_->ledger(), run.run_id)->debited, 1u);
}

TEST_F(BillingTest, JobResultCarriesTheDigestOfTheCanonicalEvidence) {
  auto run = reserve(reservation(1));
  ASSERT_EQ(run.analyses.size(), 1u);
  // Slot 2 rather than the default 0, so that the slot index checked in the result further down
  // must really come from the request.
  auto request = pass_request(run.analyses[0].analysis_id, 2);
  auto job = submit(request);
  // The same bytes under the same key: the service reports a replay instead of calling the slot
  // busy.
  EXPECT_EQ(post(request.path, request.body).body.find("idempotent_replay")->as_bool(), true);
  // Asked for before any poll of the job, while its result is still pending. Moving this below
  // poll_until_done() would take away the refusal it checks.
  Answer early = get("/v1/jobs/" + job.job_id + "/result");
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(error_code(early), "result_pending");
  poll_until_done(job.job_id, request);

  // Follows the address the service gave in the job reply. As call() drops the first character,
  // that address must be a path with a leading slash.
  Answer a = get(job.result_url);
  ASSERT_EQ(a.status, 200) << a.text;
  auto downloaded = protocol::DownloadedResult::from_value(a.body);
  ASSERT_TRUE(downloaded.ok()) << a.text;
  journal::SavedOperation operation{4, request, job.job_id, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_TRUE(downloaded->accept(operation));

  auto result = protocol::Stage2Result::from_value(downloaded->content);
  ASSERT_TRUE(result.ok()) << a.text;
  // The digest is that of the evidence re-read and written canonically.
  auto reread = evidence::Evidence::from_canonical_bytes(evidence_text());
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ(result->evidence_digest, platform::sha256_hex(reread->canonical_bytes().value()));
  EXPECT_EQ(result->schema, protocol::kStage2ResultSchema);
  EXPECT_EQ(result->operation, "proposal");
  EXPECT_EQ(result->slot.kind, "base");
  EXPECT_EQ(result->slot.index, 2);
  // Generation 0 is the first attempt at a slot; the first recovery of a pass gets generation 1,
  // as FailedPassIsRecoveredOnceAndDebitedOnce shows.
  EXPECT_EQ(result->generation, 0);
  ASSERT_FALSE(result->candidates.empty());
  // row(1) is the first diagnosis of the sample evidence, so the candidate points at a row that
  // was sent.
  EXPECT_EQ(result->candidates[0].row_refs, std::vector<std::string>{row(1)});
}

TEST_F(BillingTest, FinalizeKeepsEveryCandidate) {
  // The request carries its own evidence and candidates, so no run is reserved for it.
  protocol::FinalizeRequest request{versions(), sample_evidence(), {}};
  // The two candidates cite row(1) and row(2), both present in the sample evidence.
  request.candidates = {{"add_sdx", std::nullopt, "N18.3", {row(1)}, "high", 0.25},
                        {"refine_sdx", "E11", "E11.9", {row(2)}, "medium", 0.0}};
  Answer a = post("/v1/analysis/finalize", request.serialize());
  ASSERT_EQ(a.status, 200) << a.text;
  auto envelope = protocol::FinalizeEnvelope::from_value(a.body);
  ASSERT_TRUE(envelope.ok()) << a.text;
  std::string digest = platform::sha256_hex(sample_evidence().canonical_bytes().value());
  // The digest is worked out here from the same evidence, not taken from the reply, and 2 is the
  // number of candidates sent. The kept list then holds their positions, 0 and 1.
  EXPECT_TRUE(envelope->content.verify(digest, versions(), 2)) << a.text;
  EXPECT_EQ(envelope->content.kept, (std::vector<std::uint32_t>{0, 1}));
}

TEST_F(BillingTest, EquipmentIsTheBuiltInCatalogueSealed) {
  Answer a = get("/v1/equipment/current");
  ASSERT_EQ(a.status, 200);
  auto envelope = protocol::EquipmentEnvelope::from_value(a.body);
  ASSERT_TRUE(envelope.ok());
  // Sealing the catalogue received over HTTP yields a pin whose digest must equal that of the
  // embedded one, so a change to the content on the way would show.
  auto pin = envelope->seal();
  ASSERT_TRUE(pin.has_value());
  EXPECT_EQ(pin->digest, equipment::embedded_catalog_pin().digest);
}

TEST_F(BillingTest, RunDetailsAreConsistentWhileJobsRun) {
  auto run = reserve(reservation(2));
  ASSERT_EQ(run.analyses.size(), 2u);
  // Submitted but not polled, so this analysis still holds its credit while the other one is run
  // to its end.
  submit(pass_request(run.analyses[0].analysis_id));
  run_pass(run.analyses[1].analysis_id);
  Answer a = get("/v1/runs/" + run.run_id);
  auto details = protocol::RunDetails::from_value(a.body);
  ASSERT_TRUE(details.ok()) << a.text;
  EXPECT_TRUE(details->accept(run.run_id)) << a.text;
  // Two credits reserved less one debited leaves 1 held.
  EXPECT_EQ(details->held_credits, 1u);
  ASSERT_EQ(details->analyses.size(), 2u);
  // Only the slot that was used is listed, not all the base slots an analysis may use.
  EXPECT_EQ(details->analyses[0].slots.size(), 1u);
  EXPECT_EQ(details->analyses[1].state, protocol::CreditState::debited);
}

TEST_F(BillingTest, FailedPassIsRecoveredOnceAndDebitedOnce) {
  auto run = reserve(reservation(1));
  ASSERT_EQ(run.analyses.size(), 1u);
  const std::string analysis_id = run.analyses[0].analysis_id;
  // Has to come before the pass is submitted, so that this pass is the one job that fails.
  fake_->fail_next_jobs(1);
  auto pass = pass_request(analysis_id);
  auto failed = poll_until_done(submit(pass).job_id, pass);
  EXPECT_EQ(failed.job_state, protocol::JobState::failed);
  EXPECT_EQ(failed.slot_state, protocol::SlotState::recovery_required);
  EXPECT_FALSE(failed.debited);

  // The recovery is built from the body of the failed pass but gets an operation key of its own.
  auto envelope = protocol::Envelope::recover(pass.body, key());
  ASSERT_TRUE(envelope.ok());
  // The copy keeps the analysis, slot, versions and generation of the pass. The four members set
  // below are those in which a recovery differs, and submit() checks the job reply against the
  // result.
  journal::SavedRequest recovery = pass;
  recovery.operation_key = envelope->operation_key;
  recovery.kind = journal::OperationKind::Recovery;
  recovery.path = "/v1/analyses/" + analysis_id + "/recover";
  recovery.body = envelope->serialize().value();
  auto job = submit(recovery);
  EXPECT_EQ(job.generation, 1u);
  auto done = poll_until_done(job.job_id, recovery);
  EXPECT_EQ(done.job_state, protocol::JobState::succeeded);
  EXPECT_EQ(done.recoveries_used, 1u);
  EXPECT_TRUE(done.debited);
  EXPECT_EQ(fake_->ledger().charges.size(), 1u);
  // The single charge stands under the key of the recovery, the operation that succeeded, and not
  // under that of the failed pass.
  EXPECT_EQ(fake_->ledger().charges[0].operation_key, recovery.operation_key);
}

TEST_F(BillingTest, MeasurementRunHoldsAndDebitsNothing) {
  BillingOptions measurement;
  measurement.billing_mode = protocol::BillingMode::measurement;
  // Replaces the service SetUp started, before the first request of the test.
  start(measurement);
  auto run = reserve(reservation(2));
  EXPECT_EQ(run.reserved_credits, 0);
  auto status = run_pass(run.analyses[0].analysis_id);
  EXPECT_EQ(status.job_state, protocol::JobState::succeeded);
  EXPECT_FALSE(status.debited);
  close(run.run_id);
  const RunLedger* books = run_books(fake_->ledger(), run.run_id);
  Ledger ledger = fake_->ledger();
  books = run_books(ledger, run.run_id);
  ASSERT_NE(books, nullptr);
  // These are small unsigned counts, so a sum of 0 means that all three are 0.
  EXPECT_EQ(books->reserved + books->debited + books->released, 0u);
  EXPECT_TRUE(ledger.charges.empty());
}

TEST_F(BillingTest, OnlyARuleRestartOfTheRunMayReserveItsClientReferencesAgain) {
  const journal::ReservationBody parent = reservation(2);
  const protocol::ReservedRun run = reserve(parent);

  // A new creation key with the references of the parent. Because the key differs, the refusal is
  // about the references and not a key conflict.
  journal::ReservationBody copy = reservation(0);
  copy.client_refs = parent.client_refs;
  Answer refused = post("/v1/runs", reservation_text(copy));
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(error_code(refused), "duplicate_client_ref");

  journal::ReservationBody restart = copy;
  // Another new key, so that the restart is not taken for a resend of the refused copy. Naming the
  // parent in restart_from is what lets the same references through.
  restart.creation_key = key();
  restart.restart_from = run.run_id;
  const protocol::ReservedRun free = reserve(restart);
  EXPECT_TRUE(free.complimentary);
  EXPECT_EQ(free.reserved_credits, 0);
  // The parent and the restart; the refused copy left no run behind. The restart is complimentary,
  // so its own books reserve 0.
  ASSERT_EQ(fake_->ledger().runs.size(), 2u);
  EXPECT_EQ(fake_->ledger().runs[1].reserved, 0u);
  EXPECT_TRUE(fake_->check_ledger_invariants().ok());
}

TEST_F(BillingTest, ReservationBeyondTheCreditsIsRefused) {
  BillingOptions small;
  // Two credits against a reservation for three: the whole of it is refused, with no run made for
  // the two that would have fitted.
  small.pack_credits = 2;
  start(small);
  Answer a = post("/v1/runs", reservation_text(reservation(3)));
  EXPECT_EQ(a.status, 402);
  EXPECT_EQ(error_code(a), "insufficient_credits");
  EXPECT_TRUE(fake_->ledger().runs.empty());
}

TEST_F(BillingTest, LedgerRouteServesTheBooksAndTheirCheck) {
  reserve(reservation(1));
  Answer a = get("/__ledger");
  ASSERT_EQ(a.status, 200);
  ASSERT_NE(a.body.find("invariants"), nullptr);
  EXPECT_EQ(a.body.find("invariants")->as_string(), "ok");
  // The served JSON is read back into a Ledger and compared with the one taken directly from the
  // service, so the route and the in-process view must agree member for member.
  auto ledger = json::from_value<Ledger>(*a.body.find("ledger"));
  ASSERT_TRUE(ledger.ok());
  EXPECT_EQ(*ledger, fake_->ledger());
  // Only the reservation is in the list of requests; fetching the ledger did not add an entry.
  EXPECT_EQ(ledger->requests.size(), 1u);
}

TEST_F(BillingTest, RequestCountsTellResendsApart) {
  auto body = reservation(1);
  reserve(body);
  reserve(body);
  // Keeps the creation key and changes one reference. The three posts thus give two entries under
  // one key: the two equal bodies count 2, the changed one counts 1.
  auto changed = body;
  changed.client_refs[0] = client_ref();
  // Sent with post() because this one is refused as a conflict; it is counted all the same.
  post("/v1/runs", reservation_text(changed));
  Ledger ledger = fake_->ledger();
  ASSERT_EQ(ledger.requests.size(), 2u);
  EXPECT_EQ(ledger.requests[0].operation_key, body.creation_key);
  EXPECT_EQ(ledger.requests[0].count, 2u);
  // The recorded digest is that of the text as sent, which is what tells the two entries apart
  // when their keys are equal.
  EXPECT_EQ(ledger.requests[0].body_digest, platform::sha256_hex(reservation_text(body)));
  EXPECT_EQ(ledger.requests[1].count, 1u);
}

TEST_F(BillingTest, SlotBudgetsAreEnforced) {
  auto run = reserve(reservation(1));
  ASSERT_EQ(run.analyses.size(), 1u);
  const std::string analysis_id = run.analyses[0].analysis_id;
  // Base slots are 0 to 4.
  Answer out_of_bounds = post(pass_request(analysis_id, 5).path, pass_request(analysis_id, 5).body);
  // The first index past the range is 5, so it tests the edge of the bound.
  EXPECT_EQ(error_code(out_of_bounds), "slot_mismatch");
  // A busy slot takes no second pass.
  submit(pass_request(analysis_id, 4));
  // A new key for the same slot while its first job is unfinished. Posting the first request again
  // would have been a replay, not a busy slot.
  auto again = pass_request(analysis_id, 4);
  EXPECT_EQ(error_code(post(again.path, again.body)), "slot_busy");

  // Two recoveries per slot, then the slot's budget is spent.
  fake_->fail_next_jobs(3);
  // The three failures go to this pass and its two recoveries, so the slot does not succeed before
  // its budget is spent.
  auto pass = pass_request(analysis_id);
  auto status = poll_until_done(submit(pass).job_id, pass);
  std::string failed_body = pass.body;
  // Rounds 1 and 2 are accepted, run and fail. Round 3 is refused before it becomes a job, which
  // is why it leaves the loop without a new status.
  for (std::uint32_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(status.slot_state, protocol::SlotState::recovery_required);
    // Each recovery is made from the body that failed last: the pass in round 1, the first
    // recovery in round 2, the second in round 3.
    auto envelope = protocol::Envelope::recover(failed_body, key());
    ASSERT_TRUE(envelope.ok());
    journal::SavedRequest recovery = pass;
    recovery.operation_key = envelope->operation_key;
    recovery.kind = journal::OperationKind::Recovery;
    recovery.path = "/v1/analyses/" + analysis_id + "/recover";
    recovery.body = envelope->serialize().value();
    if (n == 3) {
      Answer refused = post(recovery.path, recovery.body);
      EXPECT_EQ(refused.status, 409);
      EXPECT_EQ(error_code(refused), "recovery_budget_exhausted");
      break;
    }
    auto job = submit(recovery);
    EXPECT_EQ(job.generation, n);
    status = poll_until_done(job.job_id, recovery);
    failed_body = recovery.body;
  }
  // `status` is still that of the second recovery, as round 3 polled nothing: 2 used, 0 remaining,
  // and no charge because no job succeeded.
  EXPECT_EQ(status.recoveries_used, 2u);
  EXPECT_EQ(status.recoveries_remaining, 0u);
  EXPECT_TRUE(fake_->ledger().charges.empty());
}

// --- fault injection ----------------------------------------------------------

TEST_F(BillingTest, NthRequestGetsTheInjectedStatusAndDelays) {
  Fault fault;
  // Counts matching requests: the first GET below is answered normally, the second gets the 429,
  // and the third is normal again.
  fault.nth = 2;
  fault.status = 429;
  fault.code = "throttled";
  fault.retry_after = "2";
  // Differs from the 2 seconds of the header, so the checks below show that header and body each
  // carry their own value.
  fault.retry_after_ms = 5000;
  fake_->inject_fault("GET", "/v1/account", fault);
  EXPECT_EQ(get("/v1/account").status, 200);

  // Goes to curl_send() directly because Answer does not keep the reply headers, and Retry-After
  // has to be read from them.
  CurlRequest r;
  r.url = fake_->base_url() + "v1/account";
  auto raw = curl_send(r);
  EXPECT_EQ(raw.status, 429);
  EXPECT_TRUE(raw.has_header_line("Retry-After: 2"));
  auto body = json::parse_json_strict(raw.body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->find("error")->find("code")->as_string(), "throttled");
  EXPECT_EQ(body->find("error")->find("retry_after_ms")->as_number().u64(), 5000u);
  EXPECT_EQ(get("/v1/account").status, 200);  // spent
}

// One way for a reply to be lost after the service has done the work, with what the client sees of
// it.
struct LostReplyCase {
  const char* name;
  Fault::Kind kind;
  long status_seen;  // 0: no reply at all
};

// BillingTest is already a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class LostReplyTest : public BillingTest, public ::testing::WithParamInterface<LostReplyCase> {};

TEST_P(LostReplyTest, ReservationIsCommittedAndItsResendReplays) {
  // Injected before the first reservation so that it hits that one. The resend further down must
  // get through normally, since reserve() expects a 201.
  Fault fault;
  fault.kind = GetParam().kind;
  fault.status = 503;
  fake_->inject_fault("POST", "/v1/runs", fault);
  // Kept for the resend: the same creation key and content are what let the service recognise it.
  auto body = reservation(2);
  Answer lost = post("/v1/runs", reservation_text(body));
  EXPECT_EQ(lost.status, GetParam().status_seen);
  if (GetParam().status_seen == 0) {
    EXPECT_NE(lost.code, CURLE_OK);
  }
  ASSERT_EQ(fake_->ledger().runs.size(), 1u);  // committed all the same

  // The client could not tell whether its first try counted. The replay gives it the run already
  // in the books, and reserved stays at 2 rather than growing to 4.
  auto resent = reserve(body);
  EXPECT_TRUE(resent.idempotent_replay);
  EXPECT_EQ(resent.run_id, fake_->ledger().runs[0].run_id);
  EXPECT_EQ(fake_->ledger().runs.size(), 1u);
  EXPECT_EQ(fake_->ledger().runs[0].reserved, 2u);
  EXPECT_TRUE(fake_->check_ledger_invariants().ok());
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Faults, LostReplyTest,
                         ::testing::Values(LostReplyCase{"ErrorAfterCommit", Fault::Kind::kCommitThenAnswer, 503},
                                           LostReplyCase{"DropAfterCommit", Fault::Kind::kCommitThenDrop, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BillingTest, HeldCloseIsCommittedWhileTheClientIsGone) {
  auto run = reserve(reservation(2));
  Fault hold;
  hold.kind = Fault::Kind::kCommitThenHold;
  // The star stands for the run id in the path.
  fake_->inject_fault("POST", "/v1/runs/*/close", hold);
  // Written by hand instead of through close(), because the resend below must carry the same
  // operation key.
  std::string body = "{\"operation_key\":\"" + key() + R"(","mode":"cancel","recovery_generation":)" +
                     std::to_string(fake_->generation()) + "}";
  // The client gives up (as a killed client would) while the reply is held.
  Answer gone = call("POST", "/v1/runs/" + run.run_id + "/close", body, 700);
  // The timeout given is 700 ms instead of the default ten seconds, so the client leaves while the
  // reply is still held.
  EXPECT_EQ(gone.code, CURLE_OPERATION_TIMEDOUT);
  // A wait of zero: by the time the client has given up, the request must already be held.
  EXPECT_TRUE(fake_->wait_until_held(1, std::chrono::milliseconds(0)));
  const RunLedger* books = nullptr;
  Ledger ledger = fake_->ledger();
  books = run_books(ledger, run.run_id);
  ASSERT_NE(books, nullptr);
  // Checked before release_held(), so the close and its two released credits are in the books
  // although no reply has gone out.
  EXPECT_TRUE(books->closed);
  EXPECT_EQ(books->released, 2u);
  // Lets go of the held reply before the close is sent again.
  fake_->release_held();

  Answer resent = post("/v1/runs/" + run.run_id + "/close", body);
  auto closed = protocol::ClosedRun::from_value(resent.body);
  ASSERT_TRUE(closed.ok()) << resent.text;
  EXPECT_TRUE(closed->idempotent_replay);
  EXPECT_EQ(closed->state, protocol::RunState::cancelled);
  EXPECT_EQ(closed->released_credits, 2u);
  // Still the 2 from the first close; the replay releases nothing more.
  EXPECT_EQ(run_books(fake_->ledger(), run.run_id)->released, 2u);
}

TEST_F(BillingTest, RaisedGenerationRefusesOlderJournaledRequests) {
  auto run = reserve(reservation(1));
  // Read before the generation is raised, to stand for a request written down earlier.
  const std::uint32_t old_generation = fake_->generation();
  fake_->set_generation(old_generation + 1);
  // The member is passed with its leading comma, so an empty string leaves it out and the JSON
  // stays valid. Each call draws a new key, so neither refusal can come from a reused one.
  auto close_body = [&](std::string generation_member) {
    return "{\"operation_key\":\"" + key() + "\",\"mode\":\"complete\"" + generation_member + "}";
  };
  Answer restored =
      post("/v1/runs/" + run.run_id + "/close", close_body(",\"recovery_generation\":" + std::to_string(old_generation)));
  EXPECT_EQ(restored.status, 409);
  EXPECT_EQ(error_code(restored), "service_restored");
  // The refusal names the generation now in force, which is one above the one sent.
  EXPECT_EQ(restored.body.find("error")->find("details")->find("current_generation")->as_number().u64(),
            old_generation + 1);
  Answer required = post("/v1/runs/" + run.run_id + "/close", close_body(""));
  EXPECT_EQ(error_code(required), "recovery_generation_required");

  auto account = protocol::Account::from_value(get("/v1/account").body);
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(account->recovery_generation, old_generation + 1);
  // close() reads the generation when it is called and so sends the raised one.
  EXPECT_EQ(close(run.run_id).state, protocol::RunState::completed);  // written under the new one
}

TEST_F(BillingTest, ShiftedClockExpiresTheLeaseAndResumeTakesTheCreditsBack) {
  auto run = reserve(reservation(2));
  ASSERT_EQ(run.analyses.size(), 2u);
  // Times are taken from the account reply, so the shift is seen as a client would see it.
  auto before = protocol::reply_seconds(get("/v1/account").body.find("server_time")->as_string());
  fake_->advance_clock(std::chrono::hours(2));
  auto after = protocol::reply_seconds(get("/v1/account").body.find("server_time")->as_string());
  ASSERT_TRUE(before && after);
  // Two hours are 7200 seconds. The bound is not an equality because real time also passes between
  // the two requests.
  EXPECT_GE(*after - *before, 7200);

  auto pass = pass_request(run.analyses[0].analysis_id);
  Answer refused = post(pass.path, pass.body);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(error_code(refused), "lease_expired");
  auto details = protocol::RunDetails::from_value(get("/v1/runs/" + run.run_id).body);
  ASSERT_TRUE(details.ok());
  EXPECT_EQ(details->state, protocol::RunState::suspended);
  // Both credits went back when the lease expired, before anything was debited.
  EXPECT_EQ(details->held_credits, 0u);
  EXPECT_EQ(details->analyses[0].state, protocol::CreditState::released);

  // Names the client references from the original reservation, as a resume refers to analyses by
  // these and not by their analysis ids.
  std::string resume = "{\"operation_key\":\"" + key() + "\",\"client_refs\":[\"" + run.analyses[0].client_ref +
                       "\",\"" + run.analyses[1].client_ref + "\"],\"recovery_generation\":" +
                       std::to_string(fake_->generation()) + "}";
  Answer resumed = post("/v1/runs/" + run.run_id + "/resume", resume);
  auto reply = protocol::ResumedRun::from_value(resumed.body);
  ASSERT_TRUE(reply.ok()) << resumed.text;
  EXPECT_EQ(reply->resumed.size(), 2u);
  // The resume grants a new lease but leaves the end of the run's lifetime where it was.
  EXPECT_EQ(reply->lease.absolute_until, run.absolute_until);
  EXPECT_GT(protocol::reply_seconds(reply->lease.lease_until), after);

  run_pass(run.analyses[0].analysis_id);
  close(run.run_id);
  // Reserved is 2 at first plus 2 on the resume, so 4. One is debited; 2 were released by the
  // expiry and 1 by the close, so 3. Debited and released add up to 4 again.
  expect_books(run.run_id, 4, 1, 3);
}

// Told to, the service lets the lease of a run lapse without moving its
// clock, even in the second the run was reserved: the run is suspended at
// once, with its run details still sound, refuses passes and renewals, and
// a resume takes up the analysis it did not debit.
TEST_F(BillingTest, ALeaseLetLapseSuspendsTheRunUntilAResume) {
  auto run = reserve(reservation(2));
  ASSERT_EQ(run.analyses.size(), 2u);
  // Debited before the lapse, so that the run has one analysis to keep and one to release.
  const protocol::JobStatus first = run_pass(run.analyses[0].analysis_id);
  EXPECT_TRUE(first.debited);
  fake_->let_leases_lapse();

  auto details = protocol::RunDetails::from_value(get("/v1/runs/" + run.run_id).body);
  ASSERT_TRUE(details.ok());
  EXPECT_TRUE(details->accept(run.run_id));
  EXPECT_EQ(details->state, protocol::RunState::suspended);
  // The lapse releases only the credit that was still held; the debited one stays debited.
  EXPECT_EQ(details->analyses[0].state, protocol::CreditState::debited);
  EXPECT_EQ(details->analyses[1].state, protocol::CreditState::released);
  auto pass = pass_request(run.analyses[1].analysis_id);
  Answer refused = post(pass.path, pass.body);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(error_code(refused), "lease_expired");
  std::string renew = "{\"operation_key\":\"" + key() + "\",\"requested_lease_seconds\":86400,\"recovery_generation\":" +
                      std::to_string(fake_->generation()) + "}";
  EXPECT_EQ(error_code(post("/v1/runs/" + run.run_id + "/renew", renew)), "lease_expired");

  // Only the second reference is named, as the first analysis has already been debited.
  std::string resume = "{\"operation_key\":\"" + key() + "\",\"client_refs\":[\"" + run.analyses[1].client_ref +
                       "\"],\"recovery_generation\":" + std::to_string(fake_->generation()) + "}";
  auto reply = protocol::ResumedRun::from_value(post("/v1/runs/" + run.run_id + "/resume", resume).body);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->resumed.size(), 1u);
  EXPECT_EQ(run_pass(run.analyses[1].analysis_id).job_state, protocol::JobState::succeeded);
  close(run.run_id);
  // Reserved is 2 plus 1 taken again by the resume, so 3. Two are debited and 1 was released by
  // the lapse, which leaves nothing for the close to release.
  expect_books(run.run_id, 3, 2, 1);
}

TEST_F(BillingTest, RenewExtendsTheLeaseWithinTheRunsLifetime) {
  auto run = reserve(reservation(1));
  std::string renew = "{\"operation_key\":\"" + key() + "\",\"requested_lease_seconds\":86400,\"recovery_generation\":" +
                      std::to_string(fake_->generation()) + "}";
  // Thirty minutes is still inside the lease, so the renewal is accepted; after the two hours of
  // the test on expiry it would be refused.
  fake_->advance_clock(std::chrono::minutes(30));
  Answer a = post("/v1/runs/" + run.run_id + "/renew", renew);
  auto lease = protocol::LeaseUpdated::from_value(a.body);
  ASSERT_TRUE(lease.ok()) << a.text;
  // A renewal moves lease_until only. The end of the lifetime stays put and caps the new lease.
  EXPECT_EQ(lease->absolute_until, run.absolute_until);
  EXPECT_GT(protocol::reply_seconds(lease->lease_until), protocol::reply_seconds(run.lease_until));
  EXPECT_LE(protocol::reply_seconds(lease->lease_until), protocol::reply_seconds(lease->absolute_until));
}

// --- the invariants checker on hand-made ledgers ---------------------------

struct LedgerCase {
  const char* name;
  // The ledger as JSON text, read by the same reader as the one served over HTTP.
  const char* ledger;
  const char* failure;  // empty: the ledger is sound
};

// Starts no service: the checker is a free function that takes a ledger, so it can be given books
// the service itself would not be asked to produce.
class LedgerInvariantsTest : public ::testing::TestWithParam<LedgerCase> {};

TEST_P(LedgerInvariantsTest, FindsTheBrokenPromise) {
  auto ledger = json::from_text<Ledger>(GetParam().ledger);
  ASSERT_TRUE(ledger.ok()) << ledger.error().message;
  auto checked = check_ledger_invariants(*ledger);
  if (std::string_view(GetParam().failure).empty()) {
    EXPECT_TRUE(checked.ok()) << checked.error();
  } else {
    ASSERT_FALSE(checked.ok());
    // The whole message is compared, so rewording one in the checker means changing the table
    // below.
    EXPECT_EQ(checked.error(), GetParam().failure);
  }
}

// These macros join adjacent string literals, so every argument, numbers and booleans too, must be
// a quoted literal. Lists of runs, analyses or charges need their own "," literal between the
// items, and an empty list is "".
#define RUN(id, key, closed, res, deb, rel, analyses)                                                     \
  "{\"run_id\":\"" id "\",\"creation_key\":\"" key "\",\"closed\":" closed ",\"reserved\":" res          \
  ",\"debited\":" deb ",\"released\":" rel ",\"refunded\":0,\"analyses\":[" analyses "]}"
#define ANL(id, res, deb, rel) \
  "{\"analysis_id\":\"" id "\",\"client_ref\":\"r\",\"reserved\":" res ",\"debited\":" deb ",\"released\":" rel ",\"refunded\":0}"
// A charge is for one credit here, so a double debit is written as two charges or as an analysis
// with 2 debited.
#define CHARGE(key, anl) "{\"operation_key\":\"" key "\",\"analysis_id\":\"" anl "\",\"credits\":1}"
#define LEDGER(runs, charges) "{\"runs\":[" runs "],\"charges\":[" charges "],\"requests\":[]}"

// Pairs of cases mark the boundaries. OpenRunMayHoldCredits and ClosedRunWithCreditsUnsettled have
// the same figures, 1 reserved and 0 settled, and differ only in the closed flag. In
// DoubleDebitThroughTwoCharges the totals agree at 1, so only the two charges for a1 give it away.
// In RunTotalsDisagree the run claims 2 reserved while its one analysis has 1. When adding a
// broken ledger, keep its other figures consistent, since the test expects one exact message.
const LedgerCase kLedgerCases[] = {
    {"Sound", LEDGER(RUN("run_a", "k1", "true", "2", "1", "1", ANL("a1", "1", "1", "0") "," ANL("a2", "1", "0", "1")),
                     CHARGE("op1", "a1")),
     ""},
    {"OpenRunMayHoldCredits", LEDGER(RUN("run_a", "k1", "false", "1", "0", "0", ANL("a1", "1", "0", "0")), ""), ""},
    {"DoubleDebitOfAnAnalysis", LEDGER(RUN("run_a", "k1", "true", "2", "2", "0", ANL("a1", "2", "2", "0")), ""),
     "analysis a1 was debited twice"},
    {"DoubleDebitThroughTwoCharges",
     LEDGER(RUN("run_a", "k1", "true", "1", "1", "0", ANL("a1", "1", "1", "0")), CHARGE("op1", "a1") "," CHARGE("op2", "a1")),
     "analysis a1 was debited twice"},
    {"TwoRunsUnderOneCreationKey",
     LEDGER(RUN("run_a", "k1", "false", "0", "0", "0", "") "," RUN("run_b", "k1", "false", "0", "0", "0", ""), ""),
     "two runs under the creation key k1"},
    {"OperationKeyChargedTwice",
     LEDGER(RUN("run_a", "k1", "false", "2", "2", "0", ANL("a1", "1", "1", "0") "," ANL("a2", "1", "1", "0")),
            CHARGE("op1", "a1") "," CHARGE("op1", "a2")),
     "operation key op1 was charged twice"},
    {"ClosedRunWithCreditsUnsettled", LEDGER(RUN("run_a", "k1", "true", "1", "0", "0", ANL("a1", "1", "0", "0")), ""),
     "analysis a1 settled 0 of 1 reserved credits by the close of its run"},
    {"RunTotalsDisagree", LEDGER(RUN("run_a", "k1", "false", "2", "0", "0", ANL("a1", "1", "0", "0")), ""),
     "run run_a totals differ from the sum of its analyses"},
};

INSTANTIATE_TEST_SUITE_P(Ledgers, LedgerInvariantsTest, ::testing::ValuesIn(kLedgerCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrin::fake_service
