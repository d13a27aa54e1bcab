// Taking a stored run up again against the fake service: the chain walk
// with its rule restarts, the synchronisation and its explanation of a
// refused restart, starting and resuming. After every test the fake's
// books keep their promises.
#include "service/run_preparation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "equipment/embedded_catalog.h"
#include "journal/evidence_store.h"
#include "journal/evidence_store_testutil.h"
#include "journal/equipment_pin.h"
#include "journal/reservation_body.h"
#include "journal/rule_restart_link.h"
#include "journal/run_folders.h"
#include "journal/run_metadata.h"
#include "journal/run_updates.h"
#include "journal/saved_operations.h"
#include "journal/service_scope.h"
#include "json/codec.h"
#include "protocol/service_error_code.h"
#include "service/analysis_preparation.h"
#include "service/reservation.h"
#include "service/run_control.h"
#include "service/run_details.h"
#include "pass_flow_testutil.h"
#include "run_flow_testutil.h"

#ifdef KAVRIN_HAVE_FAKE_SERVICE

namespace kavrin::service {
namespace {

using namespace testing;
using fake_service::Fault;
using journal::testing::id;
using protocol::ServiceErrorCode;
using storage::JournalError;

// A run's folder is named by its creation key, so the last part of the path serves wherever a key
// is asked for.
std::string key_of(const ServiceRun& run) { return run.journal.folder.filename().string(); }

// Metadata that cannot be read counts as a test failure but does not stop the test: the caller
// gets empty metadata, in which run_id is unset.
journal::RunMetadata meta_of(const std::filesystem::path& folder) {
  auto meta = journal::read_run_metadata(folder);
  EXPECT_TRUE(meta.ok()) << folder;
  return meta ? *meta : journal::RunMetadata{};
}

// Works on its own copy and changes the rule alone, so the result differs from the given versions
// in nothing else.
records::Versions with_rule(records::Versions v, std::string rule) {
  v.rule = std::move(rule);
  return v;
}

// The fake answers one request with this error instead of its own reply.
Fault answer(int status, std::string code) {
  Fault f;
  f.kind = Fault::Kind::kAnswer;
  f.status = status;
  f.code = std::move(code);
  return f;
}

// The fake books the request and then drops the connection, so the client cannot tell whether it
// took effect. Tests use it to show that a repeat does not book twice.
Fault dropped_after_commit() {
  Fault f;
  f.kind = Fault::Kind::kCommitThenDrop;
  return f;
}

// Faults act on the requests of their route in the order injected: three
// cover every attempt of one call.
void fail_every_attempt(fake_service::FakeService& fake, const std::string& method, const std::string& path,
                        const Fault& fault) {
  // With fewer faults a later attempt would get through and the call would succeed.
  for (int i = 0; i < kMaxAttempts; ++i) fake.inject_fault(method, path, fault);
}

// Bodies in the order received. The path must match exactly: the pattern with a star that
// inject_fault takes finds nothing here.
std::vector<std::string> bodies_of(fake_service::FakeService& fake, std::string_view method, std::string_view path) {
  std::vector<std::string> out;
  for (const auto& r : fake.request_log())
    if (r.method == method && r.path == path) out.push_back(r.body);
  return out;
}

// The pointer leads into the caller's ledger, so keep that ledger in a variable for as long as the
// pointer is used. Null means that nothing was booked under the key, which is how a test shows
// that a run never reached the books.
const fake_service::RunLedger* ledger_run(const fake_service::Ledger& ledger, std::string_view creation_key) {
  for (const auto& r : ledger.runs)
    if (r.creation_key == creation_key) return &r;
  return nullptr;
}

// GoogleTest builds a new fixture for each test, so the fake, the journal folder and the request
// log start fresh. The helpers take a folder and read the run back from disk, as a program started
// anew would, instead of passing on a run held in memory.
class RunPreparation : public ::testing::Test {
 protected:
  // The readiness check must come first, because current_versions needs the fake. When it fails,
  // GoogleTest skips the test body.
  void SetUp() override {
    ASSERT_TRUE(flow_.ready());
    target_ = current_versions(flow_);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there may be no fake to ask.
    if (!flow_.ready()) return;
    auto kept = flow_.fake().check_ledger_invariants();
    EXPECT_TRUE(kept.ok()) << kept.error();
  }

  // prepare_run_analysis of the stored run with the test's admissions.
  std::optional<ServiceRun> analysed(const std::filesystem::path& folder) {
    // The admissions are given again because the run is found by its key alone. They must be the
    // ones the run was opened with, or the stored sources no longer fit.
    auto run = prepare_run_analysis(flow_.client(), flow_.journal_dir(), folder.filename().string(), records_,
                                    journal::testing::valid_grouping(), journal::testing::ladder_codes());
    EXPECT_TRUE(run.ok()) << (run ? "" : describe_service_error(run.error()));
    if (!run) return std::nullopt;
    return std::move(run).value();
  }

  // Follows the chain from the folder to a run under the target versions, making a child if
  // needed, and leaves a new child unreserved. The InputsChanged error only fills the return value
  // when the analysis failed; analysed has already recorded the test failure.
  Result<ServiceRun, ServiceError> walk(const std::filesystem::path& folder, const records::Versions& target) {
    auto run = analysed(folder);
    if (!run) return err(ServiceError::of(ServiceError::Kind::InputsChanged));
    return prepare_service_run(std::move(*run), flow_.journal_dir(), target);
  }

  // Differs from walk in two ways: no target is passed, since start_run asks for a quote itself,
  // and the run at the end of the chain gets reserved.
  Result<ServiceRun, ServiceError> start(const std::filesystem::path& folder) {
    auto run = analysed(folder);
    if (!run) return err(ServiceError::of(ServiceError::Kind::InputsChanged));
    return start_run(std::move(*run), flow_.journal_dir());
  }

  // An empty path means that the run could not be opened. A failed reservation is recorded as a
  // test failure, but the folder is still returned.
  std::filesystem::path reserved_current() {
    auto run = flow_.open(records_);
    if (!run) return {};
    EXPECT_TRUE(reserve_run(run->client, run->journal).ok());
    return run->journal.folder;
  }

  // The run is reserved under kOlderRule, so a walk to target_ has to restart it. The path is
  // empty when a step failed.
  std::filesystem::path reserved_outdated() {
    auto run = open_outdated(flow_, records_);
    return run ? run->journal.folder : std::filesystem::path();
  }

  ServiceFlow flow_;
  // Two admissions, hence the two references, two analyses and two reserved credits that the tests
  // count.
  std::vector<records::Record> records_ = admissions({"A1", "A2"});
  records::Versions target_;
};

// The run already has the target versions and a run id, so the walk ends where it began.
TEST_F(RunPreparation, AReservedCurrentRunWithoutLinkIsReturnedWithoutAnyRequest) {
  const auto folder = reserved_current();
  ASSERT_FALSE(folder.empty());
  // Taken after the reservation, so that the comparison covers the walk alone. Comparing the whole
  // list rules out requests of other kinds too, such as a quote.
  const auto before = flow_.requests();
  auto run = walk(folder, target_);
  ASSERT_TRUE(run.ok()) << describe_service_error(run.error());
  EXPECT_EQ(run->journal.folder, folder);
  EXPECT_EQ(flow_.requests(), before);
  EXPECT_FALSE(std::filesystem::exists(folder / journal::kRuleRestartLinkName));
}

// The first reservation is booked but its reply is lost. Starting the run must repeat the saved
// body under the same key, so that the service recognises it, and a second start must not reserve
// at all.
TEST_F(RunPreparation, AnUnansweredReservationIsSentAgainUnchangedAndNeverOnceReserved) {
  auto opened = flow_.open(records_);
  ASSERT_TRUE(opened);
  const auto folder = opened->journal.folder;
  fail_every_attempt(flow_.fake(), "POST", "/v1/runs", dropped_after_commit());
  ASSERT_FALSE(reserve_run(opened->client, opened->journal).ok());
  // Without a reply there is no run id to store. This is the state from which start has to
  // recover.
  ASSERT_FALSE(meta_of(folder).run_id);

  auto started = start(folder);
  ASSERT_TRUE(started.ok()) << describe_service_error(started.error());
  EXPECT_EQ(started->journal.folder, folder);
  // The body comes from disk, so the loop below compares what was sent with what was saved before
  // the first attempt.
  const std::string saved = journal::read_saved_operation(folder, key_of(*started))->request.body;
  const auto sent = bodies_of(flow_.fake(), "POST", "/v1/runs");
  // Three attempts whose replies were lost and one from start make four. The ledger still holds
  // one run, since the repeats were taken for the same reservation.
  ASSERT_EQ(sent.size(), 4u);
  for (const auto& body : sent) EXPECT_EQ(body, saved);
  const auto ledger = flow_.fake().ledger();
  ASSERT_EQ(ledger.runs.size(), 1u);
  EXPECT_EQ(meta_of(folder).run_id, ledger.runs[0].run_id);

  // The second start still quotes once to learn the current versions, but the stored run id keeps
  // the count of reservations at four.
  const std::size_t quotes = flow_.count("POST /v1/quote");
  auto again = start(folder);
  ASSERT_TRUE(again.ok()) << describe_service_error(again.error());
  EXPECT_EQ(again->journal.folder, folder);
  EXPECT_EQ(flow_.count("POST /v1/quote"), quotes + 1);
  EXPECT_EQ(flow_.count("POST /v1/runs"), 4u);
}

// Follows a rule restart in two stages: the walk writes a complete child to disk, then start
// reserves that same child without charging for the admissions again.
TEST_F(RunPreparation, AnOutdatedRunYieldsAnUnreservedChildThatStartRunReservesFree) {
  const auto parent = reserved_outdated();
  ASSERT_FALSE(parent.empty());
  // Read before the walk, so the child is compared with the parent as it was.
  const journal::RunMetadata parent_meta = meta_of(parent);

  auto child = walk(parent, target_);
  ASSERT_TRUE(child.ok()) << describe_service_error(child.error());
  const std::filesystem::path folder = child->journal.folder;
  ASSERT_NE(folder, parent);
  // The one reservation is the parent's; the child exists only in the journal so far.
  EXPECT_EQ(flow_.count("POST /v1/runs"), 1u);

  // The child takes over the sources, the equipment and the final deadline, so a restart gains no
  // time. Only the versions are new, and the run id waits for the reservation.
  const journal::RunMetadata meta = meta_of(folder);
  EXPECT_FALSE(meta.run_id);
  EXPECT_EQ(meta.restart_parent, parent_meta.creation_key);
  EXPECT_EQ(meta.absolute_until, parent_meta.absolute_until);
  EXPECT_EQ(meta.versions, target_);
  EXPECT_EQ(meta.sources, parent_meta.sources);
  EXPECT_EQ(meta.equipment, parent_meta.equipment);
  // The five kinds of files: run.meta, the saved reservation, the scope, the
  // pin and the evidence (commitment, file and index).
  EXPECT_TRUE(std::filesystem::exists(folder / journal::kRunMetaName));
  EXPECT_TRUE(std::filesystem::exists(journal::request_path(folder, meta.creation_key)));
  EXPECT_EQ(*journal::read_service_scope(folder), *journal::read_service_scope(parent));
  EXPECT_EQ(*journal::load_equipment_pin(folder), *journal::load_equipment_pin(parent));
  EXPECT_TRUE(std::filesystem::exists(folder / journal::kEvidenceIndexName));
  std::vector<std::string> refs;
  // The client references stay the same across the restart, while the evidence is built again
  // under the target versions. Both the file on disk and the binding in memory must show them.
  for (const auto& [an, source] : parent_meta.sources) {
    refs.push_back(source.client_ref);
    auto stored = journal::read_evidence_file(folder, source.client_ref);
    ASSERT_TRUE(stored.ok() && stored->has_value()) << an;
    EXPECT_EQ((*stored)->versions, target_);
    EXPECT_TRUE(std::filesystem::exists(journal::commitment_path(folder, source.client_ref)));
    EXPECT_EQ(child->evidence.at(an).binding->versions, target_);
  }
  // A restart lists its references sorted by their own bytes. The body of a new run follows the
  // order of the ANs instead, so the order of parent_meta.sources would not do here.
  std::sort(refs.begin(), refs.end());
  const journal::ReservationBody body = saved_body(folder);
  EXPECT_EQ(body.restart_from, parent_meta.run_id);
  EXPECT_EQ(body.client_refs, refs);

  // Starting from the parent must follow its link to the child made above and not create a second
  // one.
  auto started = start(parent);
  ASSERT_TRUE(started.ok()) << describe_service_error(started.error());
  EXPECT_EQ(started->journal.folder, folder);
  const journal::RunMetadata reserved = meta_of(folder);
  ASSERT_TRUE(reserved.run_id);
  const auto ledger = flow_.fake().ledger();
  const auto* charged = ledger_run(ledger, meta.creation_key);
  ASSERT_NE(charged, nullptr);
  EXPECT_EQ(charged->run_id, *reserved.run_id);
  // The child costs nothing, while the parent keeps the two credits reserved for its two
  // admissions.
  EXPECT_EQ(charged->reserved, 0u);
  EXPECT_EQ(ledger_run(ledger, parent_meta.creation_key)->reserved, 2u);
  EXPECT_TRUE(fetch_run_details(flow_.client(), *reserved.run_id)->complimentary);
  EXPECT_EQ(flow_.count("POST /v1/runs"), 2u);
}

// The chain is parent, refused child, new child. Once the service rejects the first child's
// versions, the walk must go back to the parent and restart from there, because the refused child
// has no run id to restart from.
TEST_F(RunPreparation, AChildRefusedForItsVersionsIsAbandonedAndTheParentsLinkRePointed) {
  const auto parent = reserved_outdated();
  ASSERT_FALSE(parent.empty());
  // A child for versions that the service no longer takes.
  auto refused = walk(parent, with_rule(target_, "rules-6.3.2"));
  ASSERT_TRUE(refused.ok()) << describe_service_error(refused.error());
  const std::filesystem::path refused_folder = refused->journal.folder;
  // Kept to show that the abandoned folder is left exactly as it was.
  const auto refused_files = journal::testing::snapshot(refused_folder);

  // The refused child is not under the target versions, so the walk tries to reserve it first and
  // that request meets this fault.
  flow_.fake().inject_fault("POST", "/v1/runs", answer(400, "version_unsupported"));
  auto child = walk(refused_folder, target_);
  ASSERT_TRUE(child.ok()) << describe_service_error(child.error());
  const std::filesystem::path folder = child->journal.folder;
  EXPECT_NE(folder, refused_folder);
  EXPECT_NE(folder, parent);
  auto link = journal::load_rule_restart_link(parent);
  ASSERT_TRUE(link.ok() && link->has_value());
  EXPECT_EQ((*link)->key, folder.filename().string());
  EXPECT_EQ((*link)->versions, target_);
  EXPECT_EQ(journal::testing::snapshot(refused_folder), refused_files);
  EXPECT_FALSE(meta_of(folder).run_id);
  // The new child descends from the reserved parent, not from the refused child.
  EXPECT_EQ(meta_of(folder).restart_parent, parent.filename().string());

  // Only the parent is named here, so reaching the new child proves that the changed link is
  // followed.
  auto started = start(parent);
  ASSERT_TRUE(started.ok()) << describe_service_error(started.error());
  EXPECT_EQ(started->journal.folder, folder);
  const auto ledger = flow_.fake().ledger();
  // The refused child was never booked; the new one was, without a charge.
  EXPECT_EQ(ledger_run(ledger, refused_folder.filename().string()), nullptr);
  ASSERT_NE(ledger_run(ledger, folder.filename().string()), nullptr);
  EXPECT_EQ(ledger_run(ledger, folder.filename().string())->reserved, 0u);
}

// When the service refuses a restart, sync_run looks at the parent's details for the cause. A
// closed parent turns the error into run_closed; if the details cannot be had or show nothing
// wrong, the refusal stands as it came.
TEST_F(RunPreparation, ARefusedRestartIsExplainedFromItsParent) {
  struct Case {
    const char* name;
    bool close_parent;
    // The fault for reading the parent's details; none lets the fake answer truthfully.
    std::optional<Fault> details;
    ServiceErrorCode code;
  };
  const Case cases[] = {
      {"parent closed", true, std::nullopt, ServiceErrorCode::run_closed},
      {"parent's details not available", false, answer(404, "not_found"), ServiceErrorCode::rule_restart_refused},
      {"parent open and in time", false, std::nullopt, ServiceErrorCode::rule_restart_refused},
  };
  for (const Case& c : cases) {
    // Each case reserves its own parent, so closing one does not affect the next.
    const auto parent = reserved_outdated();
    ASSERT_FALSE(parent.empty()) << c.name;
    auto child = walk(parent, target_);
    ASSERT_TRUE(child.ok()) << c.name;
    if (c.close_parent) {
      // The close is saved in the journal first and then sent by its operation key, on the run
      // opened again from disk.
      auto close = prepare_close_request(parent, false);
      ASSERT_TRUE(close.ok()) << c.name;
      ASSERT_TRUE(send_close(flow_.client(), *journal::open_run(flow_.journal_dir(), parent.filename().string()),
                             close->request.operation_key)
                      .ok())
          << c.name;
    }
    // Injected only now, because the parent's own reservation uses the same route and would have
    // taken the fault.
    flow_.fake().inject_fault("POST", "/v1/runs", answer(409, "rule_restart_refused"));
    // A 404 is not retried: one fault answers the only attempt.
    if (c.details) flow_.fake().inject_fault("GET", "/v1/runs/*", *c.details);
    auto synced = sync_run(*child);
    ASSERT_FALSE(synced.ok()) << c.name;
    EXPECT_EQ(synced.error().kind, ServiceError::Kind::Api) << c.name;
    EXPECT_EQ(synced.error().code, c.code) << c.name;
    // Even when the code is replaced by the cause, the status remains that of the refused
    // reservation.
    EXPECT_EQ(synced.error().status, 409) << c.name;
    EXPECT_FALSE(meta_of(child->journal.folder).run_id) << c.name;
  }
}

// The stored scope is changed on disk to another hospital. The run must be stopped by its scope
// before a quote or a reservation leaves the machine.
TEST_F(RunPreparation, ARunOfAnotherHospitalIsRefusedBeforeAnyQuoteOrReservation) {
  auto opened = flow_.open(records_);
  ASSERT_TRUE(opened);
  const auto folder = opened->journal.folder;
  auto scope = **journal::read_service_scope(folder);
  scope.hospital_id = id("hos_", 9);
  ASSERT_TRUE(journal::write_scope_file(folder / journal::kServiceScopeName, {4, scope}));
  // Opening the run has already sent its quote and account requests, so the list is taken after
  // them and must not grow.
  const auto before = flow_.requests();
  auto started = start(folder);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), ServiceError::of(ServiceError::Kind::ScopeMismatch));
  EXPECT_EQ(flow_.requests(), before);
}

TEST_F(RunPreparation, AChainThatLeadsBackToARunItPassedIsAMismatch) {
  // Two runs that name each other as parent and restart. Their reservations
  // are answered from scripts, as the service would repeat them.
  const auto scope = *flow_.client().account_scope().get();
  // Neither rule equals that of target_, so the walk cannot end at either run and has to keep
  // following the links.
  const records::Versions va = with_rule(target_, "rules-a");
  const records::Versions vb = with_rule(target_, "rules-b");
  const std::string ka = id("idk_", 101), kb = id("idk_", 102);
  const std::string ra = id("run_", 101), rb = id("run_", 102);
  const journal::SourceMap sources = journal::testing::JournalEnv::sources();
  const journal::StringMap analyses = journal::testing::JournalEnv::analysis_ids();
  // Whole seconds since the epoch. The runs are created a minute ago and end in an hour, so they
  // are still in time and the deadline does not end the walk.
  const std::int64_t now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
                               .time_since_epoch()
                               .count();
  const std::int64_t until = now + 3600;
  const journal::ServiceScope stored{scope.endpoint, scope.hospital_id, "billable"};
  std::map<std::string, std::string> replies;
  // Writes one reserved run straight into the journal, with its parent and its link both naming
  // the other run, and keeps the matching reply. A failed ASSERT leaves only this lambda; the
  // missing reply then makes replies.at throw below.
  auto make = [&](const std::string& key, const std::string& run_id, const std::string& other_run,
                  const std::string& other_key, const records::Versions& v, const records::Versions& link_to) {
    auto run = journal::create_run(flow_.journal_dir(), {id("ref_", 1), id("ref_", 2)}, v, now - 60,
                                   flow_.fake().generation(), key, other_run);
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(journal::update_run_refs(run->folder, sources));
    ASSERT_TRUE(journal::record_reserved_run(run->folder, run_id, analyses, until, v));
    ASSERT_TRUE(journal::bind_service_scope(run->folder, stored));
    ASSERT_TRUE(journal::pin_run_equipment(run->folder, equipment::embedded_catalog_pin()));
    ASSERT_TRUE(journal::set_restart_parent(run->folder, other_key, until));
    ASSERT_TRUE(journal::write_rule_restart_link(run->folder / journal::kRuleRestartLinkName, {4, link_to, other_key}));
    // The reply has to agree with what was just recorded: run id, deadline and analysis ids.
    // Otherwise the walk could stop at a differing reply and not at the loop.
    protocol::ReservedRun reply = sound_reply(saved_body(run->folder));
    reply.run_id = run_id;
    reply.complimentary = true;
    reply.reserved_credits = 0;
    reply.absolute_until = fake_service::rfc3339(std::chrono::system_clock::time_point(std::chrono::seconds(until)));
    // The run ends in an hour here, not in the seven days of sound_reply, so the lease is set to
    // the same moment and cannot outlast it.
    reply.lease_until = reply.absolute_until;
    for (auto& a : reply.analyses) {
      a.analysis_id = analyses.at(a.client_ref);
      a.pack_id.reset();
    }
    replies[key] = json::to_compact(reply);
  };
  make(ka, ra, rb, kb, va, vb);
  make(kb, rb, ra, ka, vb, va);
  // The walk synchronises a, b, then a again before it meets a's link twice.
  for (const auto& key : {ka, kb, ka})
    flow_.fake().script("POST", "/v1/runs", fake_service::ScriptedReply::json(201, replies.at(key)));

  auto run = journal::open_run(flow_.journal_dir(), ka);
  ASSERT_TRUE(run.ok());
  // Put together by hand with no evidence: both links exist already, so the walk has no child to
  // build.
  ServiceRun a{flow_.client(), *run, equipment::embedded_catalog_pin(), {}};
  auto walked = prepare_service_run(std::move(a), flow_.journal_dir(), target_);
  ASSERT_FALSE(walked.ok());
  EXPECT_EQ(walked.error(), ServiceError::from_journal(JournalError::Mismatch));
  // All three replies were used, so the walk went from a to b and back to a before it gave up, and
  // was not stopped earlier by something else.
  EXPECT_EQ(flow_.fake().pending_replies("POST", "/v1/runs"), 0u);
}

// Resuming is for credits that were released. Here one analysis is debited and the other still
// reserved, so resume_run reads the details once and has nothing to ask for.
TEST_F(RunPreparation, ResumingARunWithNothingReleasedSendsNothing) {
  auto r = reserved_pass_run(flow_);
  ASSERT_TRUE(r);
  ASSERT_FALSE(finished_pass(flow_, *r).empty());
  const auto details = fetch_run_details(flow_.client(), *meta_of(r->folder()).run_id);
  ASSERT_TRUE(details.ok());
  std::vector<protocol::CreditState> states;
  for (const auto& a : details->analyses) states.push_back(a.state);
  // Sorted so that it does not matter which of the two admissions the pass finished.
  std::sort(states.begin(), states.end());
  ASSERT_EQ(states, (std::vector{protocol::CreditState::reserved, protocol::CreditState::debited}));

  // Counted after the test's own fetch, so the one added below belongs to resume_run.
  const std::size_t fetches = flow_.count("GET /v1/runs/" + details->run_id);
  auto resumed = resume_run(r->run);
  ASSERT_TRUE(resumed.ok()) << describe_service_error(resumed.error());
  EXPECT_EQ(flow_.count("GET /v1/runs/" + details->run_id), fetches + 1);
  EXPECT_EQ(flow_.count("POST /v1/runs/" + details->run_id + "/resume"), 0u);
}

// The credits are released, so a resume would normally be sent. The reported versions must be
// compared with the stored ones before that happens.
TEST_F(RunPreparation, ResumingARunThatTheServiceReportsUnderOtherVersionsIsAMismatch) {
  const auto folder = reserved_current();
  ASSERT_FALSE(folder.empty());
  const std::string run_id = *meta_of(folder).run_id;
  flow_.fake().advance_clock(std::chrono::hours(2));  // the lease ends: every credit released
  // The fake's true details with only the rule changed, so the rule is the one thing that can
  // cause the mismatch.
  auto details = fetch_run_details(flow_.client(), run_id);
  ASSERT_TRUE(details.ok());
  details->versions.rule = "rules-other";
  flow_.fake().script("GET", "/v1/runs/*", fake_service::ScriptedReply::json(200, json::to_compact(*details)));
  auto run = analysed(folder);
  ASSERT_TRUE(run);
  auto resumed = resume_run(*run);
  ASSERT_FALSE(resumed.ok());
  EXPECT_EQ(resumed.error(), ServiceError::from_journal(JournalError::Mismatch));
  EXPECT_EQ(flow_.count("POST /v1/runs/" + run_id + "/resume"), 0u);
}

// The resume is booked but its reply is lost. A second call must learn from the run's details that
// the credits are reserved again, and not send another resume.
TEST_F(RunPreparation, AResumeWhoseReplyWasLostIsNeverAskedForAgain) {
  const auto folder = reserved_current();
  ASSERT_FALSE(folder.empty());
  const std::string run_id = *meta_of(folder).run_id;
  // The exact path, for bodies_of and count; the fault below takes the pattern.
  const std::string resume = "/v1/runs/" + run_id + "/resume";
  flow_.fake().advance_clock(std::chrono::hours(2));  // the lease ends: every credit released
  auto run = analysed(folder);
  ASSERT_TRUE(run);
  fail_every_attempt(flow_.fake(), "POST", "/v1/runs/*/resume", dropped_after_commit());
  auto lost = resume_run(*run);
  ASSERT_FALSE(lost.ok());
  const auto sent = bodies_of(flow_.fake(), "POST", resume);
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(kMaxAttempts));
  // The attempts repeat one identical request, which lets the service book it once.
  EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [&](const auto& b) { return b == sent[0]; }));

  auto again = resume_run(*run);
  ASSERT_TRUE(again.ok()) << describe_service_error(again.error());
  EXPECT_EQ(flow_.count("POST " + resume), static_cast<std::size_t>(kMaxAttempts));
  // One fetch for each call of resume_run. The second finds nothing released, so the number of
  // resume requests stays at that of the first call.
  EXPECT_EQ(flow_.count("GET /v1/runs/" + run_id), 2u);
  const auto ledger = flow_.fake().ledger();
  ASSERT_EQ(ledger.runs.size(), 1u);
  ASSERT_EQ(ledger.runs[0].analyses.size(), 2u);
  // If the three attempts had each been booked, reserved would be higher than 2.
  for (const auto& a : ledger.runs[0].analyses) {
    EXPECT_EQ(a.reserved, 2u) << a.client_ref;  // reserved once, resumed once
    EXPECT_EQ(a.released, 1u) << a.client_ref;
  }
}

}  // namespace
}  // namespace kavrin::service

#endif  // KAVRIN_HAVE_FAKE_SERVICE
