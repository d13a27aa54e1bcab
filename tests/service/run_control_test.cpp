// Closing and resuming a reserved run: the journaled bodies, the checks of
// the replies against run.meta, and the acknowledgement written only after
// they pass.
#include "service/run_control.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "journal/journal_testutil.h"
#include "journal/run_folders.h"
#include "journal/run_metadata.h"
#include "journal/run_updates.h"
#include "journal/saved_operations.h"
#include "json/writer.h"
#include "run_control_testutil.h"

#ifdef KAVRIN_HAVE_FAKE_SERVICE

namespace kavrin::service {
namespace {

using namespace testing;
using fake_service::ScriptedReply;
using Kind = ServiceError::Kind;
using storage::JournalError;

// A run reserved on the fake with two admissions.
class RunControlTest : public ::testing::Test {
 protected:
  // A failed assertion here makes gtest skip the test body, so tests may use run_ and meta_
  // without checking them again. The metadata is read after the reservation, because only then
  // does it hold the run id the accessors below dereference.
  void SetUp() override {
    ASSERT_TRUE(flow_.ready());
    run_ = reserved_run(flow_);
    ASSERT_TRUE(run_.has_value());
    auto meta = journal::read_run_metadata(folder());
    ASSERT_TRUE(meta.ok());
    // A copy taken once: the tests compare later requests and replies with run.meta as it stood
    // right after the reservation.
    meta_ = *meta;
  }
  // Runs after each test of the fixture, including those whose replies are scripted, so a test
  // must also leave the fake's accounts consistent.
  void TearDown() override { expect_ledger_sound(flow_.fake()); }

  const std::filesystem::path& folder() const { return run_->journal.folder; }
  // Both accessors dereference an optional without a check, which holds only because SetUp has
  // reserved the run.
  const std::string& run_id() const { return *meta_.run_id; }
  std::uint32_t generation() const { return *meta_.recovery_generation; }

  // The next close (or resume) of the run is answered with `members`.
  void answer(std::string_view action, const std::string& members) {
    // The "*" takes the place of the run id. The status is 200 whatever the members say, so a
    // refusal in these tests comes from checking the body and not from an HTTP error.
    flow_.fake().script("POST", "/v1/runs/*/" + std::string(action), ScriptedReply::json(200, members));
  }

  // Declared before run_ on purpose: members are destroyed in reverse order, so the run and its
  // client are gone before the fake they talk to.
  ServiceFlow flow_;
  std::optional<ServiceRun> run_;
  journal::RunMetadata meta_;
};

// Both modes are prepared on one run and neither is sent, so the cancel has to be prepared while
// the earlier complete is still unacknowledged.
TEST_F(RunControlTest, CloseBodyHoldsKeyModeAndGenerationInThatOrder) {
  for (bool cancel : {false, true}) {
    auto saved = prepare_close_request(folder(), cancel);
    ASSERT_TRUE(saved.ok()) << describe_service_error(saved.error());
    const journal::SavedRequest& r = saved->request;
    // The whole text is compared rather than parsed members, so a changed order, an added space or
    // a quoted generation fails the test.
    EXPECT_EQ(r.body, "{\"operation_key\":\"" + r.operation_key + "\",\"mode\":\"" +
                          (cancel ? "cancel" : "complete") +
                          "\",\"recovery_generation\":" + std::to_string(generation()) + "}");
    EXPECT_EQ(r.kind, journal::OperationKind::Close);
    EXPECT_EQ(r.path, "/v1/runs/" + run_id() + "/close");
    EXPECT_EQ(r.recovery_generation, generation());
    EXPECT_EQ(r.versions, meta_.versions);
    // Reads the request back from the folder by its key, which shows that what the caller was
    // given is also what a later send will find.
    auto stored = journal::read_saved_operation(folder(), r.operation_key);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->request, r);
  }
}

// The journal is created locally and never reserved, so there is no run to address. The snapshots
// on either side of the call show that the refusal comes before any change to the folder.
TEST(RunControl, CloseOfARunNeverReservedIsMismatchAndWritesNothing) {
  journal::testing::JournalEnv env;
  journal::RunJournal run = env.create();
  const auto before = journal::testing::snapshot(run.folder);
  auto saved = prepare_close_request(run.folder, false);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), ServiceError::from_journal(JournalError::Mismatch));
  EXPECT_EQ(journal::testing::snapshot(run.folder), before);
}

// The fixture's run has two admissions, so 2 is the largest count a reply may give for released
// credits or attempts in flight; each is tried at 2 and at 3. A close may be answered as closing,
// completed or cancelled, and a closing run must not report released credits yet.
TEST_F(RunControlTest, ClosedRunIsCheckedAgainstRunMetaBeforeItIsAcknowledged) {
  struct Case {
    const char* name;
    std::string state;
    std::uint32_t in_flight;
    // With nullopt the member is left out of the reply altogether, which is not the same as a
    // released count of 0.
    std::optional<std::uint32_t> released;
    bool other_run;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"active", "active", 0, std::nullopt, false, false},
      {"suspended", "suspended", 0, std::nullopt, false, false},
      {"closing with released credits", "closing", 0, 1, false, false},
      {"closing without released credits", "closing", 0, std::nullopt, false, true},
      {"released as many as admissions", "completed", 0, 2, false, true},
      {"released one more than admissions", "completed", 0, 3, false, false},
      {"in flight as many as admissions", "cancelled", 2, 0, false, true},
      {"in flight one more than admissions", "cancelled", 3, 0, false, false},
      {"another run", "completed", 0, 2, true, false},
  };
  for (const Case& c : cases) {
    // Each case prepares its own close on the same run. A refused case that follows an accepted
    // one can pass only if its key is not the one already acknowledged.
    auto saved = prepare_close_request(folder(), false);
    ASSERT_TRUE(saved.ok());
    const std::string& key = saved->request.operation_key;
    // Builds the object piece by piece and leaves it open. The second closing case becomes run_id,
    // state "closing" and in_flight_attempts 0, and then the idempotent_replay member added at the
    // answer call closes the brace.
    std::string members = "{\"run_id\":\"" + (c.other_run ? journal::testing::id("run_", 99) : run_id()) +
                          "\",\"state\":\"" + c.state + "\",\"in_flight_attempts\":" + std::to_string(c.in_flight);
    if (c.released) members += ",\"released_credits\":" + std::to_string(*c.released);
    answer("close", members + ",\"idempotent_replay\":false}");
    auto closed = send_close(run_->client, run_->journal, key);
    EXPECT_EQ(closed.ok(), c.accepted) << c.name;
    // error() is read only when the close really failed; a wrongly accepted case has already been
    // reported by the expectation above.
    if (!c.accepted && !closed.ok()) {
      EXPECT_EQ(closed.error().kind, Kind::Malformed) << c.name;
    }
    // The acknowledgement must follow the verdict exactly: a refused reply that left one behind
    // would make the close look settled.
    EXPECT_EQ(acknowledged(folder(), key), c.accepted) << c.name;
  }
}

// No reply is scripted here, so the fake handles the close itself and changes its ledger. None of
// the two admissions has been used, so cancelling gives both credits back.
TEST_F(RunControlTest, CloseSentToTheServiceReleasesTheUnusedCredits) {
  auto saved = prepare_close_request(folder(), true);
  ASSERT_TRUE(saved.ok());
  auto closed = send_close(run_->client, run_->journal, saved->request.operation_key);
  ASSERT_TRUE(closed.ok()) << describe_service_error(closed.error());
  EXPECT_EQ(closed->state, protocol::RunState::cancelled);
  EXPECT_EQ(closed->released_credits, 2u);
  EXPECT_TRUE(acknowledged(folder(), saved->request.operation_key));
  // Comparing with a list of one element checks two things: the bytes sent are the journaled ones,
  // and they were sent once.
  EXPECT_EQ(bodies_sent(flow_.fake(), close_path(folder())), std::vector<std::string>{saved->request.body});
  // The reply could claim a release that never happened, so the fake's own record of the run is
  // checked as well.
  const fake_service::Ledger ledger = flow_.fake().ledger();
  ASSERT_EQ(ledger.runs.size(), 1u);
  EXPECT_TRUE(ledger.runs[0].closed);
  EXPECT_EQ(ledger.runs[0].released, 2u);
}

TEST_F(RunControlTest, ResumeReplyIsCheckedAgainstTheRequestAndRunMeta) {
  // The map goes from client reference to analysis id. With two admissions its first and last
  // entries are different, so the request names the whole run.
  const std::vector<std::string> refs = {meta_.analysis_ids.begin()->first, meta_.analysis_ids.rbegin()->first};
  // A reply that passes every check, then spoilt one way per case.
  auto sound = [&] {
    protocol::ResumedRun r;
    // The end of the run is taken from run.meta and not from the clock, because the reply is
    // compared with that stored value. The lease ends one hour earlier, inside the allowed range.
    const auto end = std::chrono::system_clock::time_point(std::chrono::seconds(*meta_.absolute_until));
    r.lease = {run_id(), fake_service::rfc3339(end - std::chrono::hours(1)), fake_service::rfc3339(end), false};
    for (const auto& ref : refs) r.resumed.push_back({meta_.analysis_ids.at(ref), ref, std::nullopt});
    return r;
  };
  // The spoilers are plain function pointers, so their lambdas capture nothing and work from the
  // reply alone. The lease case, for example, moves lease_until to one second after the reply's
  // own absolute_until.
  struct Case {
    const char* name;
    void (*spoil)(protocol::ResumedRun&);
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"sound", [](protocol::ResumedRun&) {}, true},
      {"another run", [](protocol::ResumedRun& r) { r.lease.run_id = journal::testing::id("run_", 99); }, false},
      {"lease past the deadline",
       [](protocol::ResumedRun& r) { r.lease.lease_until = shifted(r.lease.absolute_until, 1); }, false},
      {"one admission missing", [](protocol::ResumedRun& r) { r.resumed.pop_back(); }, false},
      {"another analysis", [](protocol::ResumedRun& r) { r.resumed[0].analysis_id = r.resumed[1].analysis_id; },
       false},
  };
  for (const Case& c : cases) {
    auto saved = prepare_resume_request(folder(), refs);
    ASSERT_TRUE(saved.ok()) << describe_service_error(saved.error());
    const std::string& key = saved->request.operation_key;
    EXPECT_EQ(saved->request.path, "/v1/runs/" + run_id() + "/resume");
    // A fresh sound reply for each case keeps one spoiler's change from reaching the next, so a
    // refusal has a single cause.
    protocol::ResumedRun reply = sound();
    c.spoil(reply);
    answer("resume", json::write_compact(reply.to_value()));
    auto resumed = send_resume(run_->client, run_->journal, key);
    EXPECT_EQ(resumed.ok(), c.accepted) << c.name;
    if (!c.accepted && !resumed.ok()) {
      EXPECT_EQ(resumed.error().kind, Kind::Malformed) << c.name;
    }
    EXPECT_EQ(acknowledged(folder(), key), c.accepted) << c.name;
  }
}

// The reference is built like the others but is not in the run's analysis_ids. The error is a
// journal error, found while preparing, before there is a request to send.
TEST_F(RunControlTest, ResumeOfAReferenceTheRunDoesNotHoldIsInvalid) {
  auto saved = prepare_resume_request(folder(), {journal::testing::id("ref_", 999)});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), ServiceError::from_journal(JournalError::Invalid));
}

// The two directions report different errors: a resume that finds a close says Damaged, while a
// close that finds a resume says Invalid. Callers that tell these errors apart depend on that
// difference.
TEST_F(RunControlTest, SavedRequestOfTheOtherKindIsRefusedAndNothingIsSent) {
  auto close = prepare_close_request(folder(), false);
  auto resume = prepare_resume_request(folder(), {meta_.analysis_ids.begin()->first});
  ASSERT_TRUE(close.ok() && resume.ok());
  // The fixture has already quoted and reserved over HTTP, so the log is not empty and the test
  // compares counts instead.
  const std::size_t before = flow_.fake().request_log().size();
  auto as_resume = send_resume(run_->client, run_->journal, close->request.operation_key);
  ASSERT_FALSE(as_resume.ok());
  EXPECT_EQ(as_resume.error(), ServiceError::from_journal(JournalError::Damaged));
  auto as_close = send_close(run_->client, run_->journal, resume->request.operation_key);
  ASSERT_FALSE(as_close.ok());
  EXPECT_EQ(as_close.error(), ServiceError::from_journal(JournalError::Invalid));
  EXPECT_EQ(flow_.fake().request_log().size(), before);
}

TEST_F(RunControlTest, SavedCloseBodyThatIsNotExactlyACloseIsDamagedAndNotSent) {
  const std::string g = std::to_string(generation());
  // Each text is the part of the body after the operation key. The first differs from a proper
  // close only by one more member, the second only by its mode.
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"extra member", ",\"mode\":\"complete\",\"recovery_generation\":" + g + ",\"x\":1}"},
      {"unknown mode", ",\"mode\":\"pause\",\"recovery_generation\":" + g + "}"},
  };
  const std::size_t before = flow_.fake().request_log().size();
  // Every body gets its own key, idk_ 500 and then 501, so the second is not saved over the first.
  std::uint64_t n = 500;
  for (const auto& [name, rest] : bodies) {
    // Kind, path, versions and generation are all right for this run, which leaves the body as the
    // only reason to refuse.
    journal::SavedRequest r;
    r.operation_key = journal::testing::id("idk_", n++);
    r.kind = journal::OperationKind::Close;
    r.path = "/v1/runs/" + run_id() + "/close";
    r.body = "{\"operation_key\":\"" + r.operation_key + "\"" + rest;
    r.versions = meta_.versions;
    r.recovery_generation = generation();
    // Written to the journal directly, because prepare_close_request would not produce such a
    // body. Saving succeeds for both, so it is send_close that must notice.
    ASSERT_TRUE(journal::save_request_locked(folder(), r).ok()) << name;
    auto closed = send_close(run_->client, run_->journal, r.operation_key);
    ASSERT_FALSE(closed.ok()) << name;
    EXPECT_EQ(closed.error(), ServiceError::from_journal(JournalError::Damaged)) << name;
  }
  EXPECT_EQ(flow_.fake().request_log().size(), before);
}

// A resume may take back every admission of the largest run: 10,000
// references at the largest generation are journaled as one body of
// exactly the largest size its kind allows, and send_resume reads it back.
TEST(RunControl, ResumeOfTenThousandReferencesIsJournaledWhole) {
  journal::testing::JournalEnv env;
  std::vector<std::string> refs;
  journal::StringMap analyses;
  // References and analysis ids are paired by number, and the references are listed in the order
  // the run is created with.
  for (std::uint64_t i = 1; i <= 10'000; ++i) {
    refs.push_back(journal::testing::id("ref_", i));
    analyses.emplace(refs.back(), journal::testing::id("anl_", i));
  }
  const records::Versions v = journal::testing::versions();
  // 4,294,967,295 is the largest 32-bit unsigned value and so has the most digits a generation can
  // take in the body.
  auto run = journal::create_run(env.journal_dir(), refs, v, journal::testing::kCreatedAt, 4'294'967'295u,
                                 journal::testing::id("idk_", 1), std::nullopt);
  ASSERT_TRUE(run.ok());
  // Records the reservation straight into the journal, so the test needs no service. Without these
  // analyses the references would not belong to the run and preparing would fail.
  ASSERT_TRUE(journal::record_reserved_run(run->folder, journal::testing::id("run_", 1), analyses,
                                           journal::testing::kDeadline, v)
                  .ok());
  auto saved = prepare_resume_request(run->folder, refs);
  ASSERT_TRUE(saved.ok()) << describe_service_error(saved.error());
  // Equality, not an upper bound: one byte more or less in the layout of the body shows up here,
  // and the limit then has to change with it.
  EXPECT_EQ(saved->request.body.size(), journal::kMaxResumeBody);
  auto stored = journal::read_saved_operation(run->folder, saved->request.operation_key);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->request.body, saved->request.body);
}

}  // namespace
}  // namespace kavrin::service

#endif  // KAVRIN_HAVE_FAKE_SERVICE
