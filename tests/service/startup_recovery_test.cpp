// The start-up recovery: the unacknowledged closes of the account's runs
// are sent again, with their saved key and bytes, once; runs of another
// scope or generation are not touched; the first failure becomes the
// message beside the refetched account.
#include "service/startup_recovery.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "journal/control_index.h"
#include "journal/journal_testutil.h"
#include "journal/run_metadata.h"
#include "journal/saved_operations.h"
#include "journal/service_scope.h"
#include "run_control_testutil.h"
#include "service/account_scope.h"
#include "service/run_control.h"

#ifdef KAVRIN_HAVE_FAKE_SERVICE

namespace kavrin::service {
namespace {

using namespace testing;
using fake_service::Fault;
using fake_service::ScriptedReply;
using protocol::ServiceErrorCode;

// The labels in the order one recovery reports them. Comparing whole vectors checks order and
// count together; when the final fetch fails, the list stops one short, at "recovery completed".
const std::vector<std::string> kAllMarks = {"recovery start", "account authenticated", "recovery completed",
                                            "account refreshed"};

// A reserved run with a journaled close that was never sent.
struct PendingClose {
  ServiceRun run;
  // The operation key the close was journaled under; the tests use it to look up the saved request
  // and to ask whether it was acknowledged.
  std::string key;
  // Refers into `run`, so the result must not outlive this object or a move out of it.
  const std::filesystem::path& folder() const { return run.journal.folder; }
};

// Each test gets its own fake service and client through flow_. A failed ASSERT in SetUp skips the
// test body, so tests may use flow_ without checking it again, and the fake's ledger is checked
// after each test whatever the test itself looked at.
class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(flow_.ready()); }
  void TearDown() override { expect_ledger_sound(flow_.fake()); }

  // Runs one recovery and collects its labels. Clearing first makes marks_ describe the latest
  // call only, which tests that recover several times rely on. Passing another file system lets a
  // test watch or break the renames of that one call.
  Result<RecoveredAccount, ServiceError> recover(platform::FileSystem& fs = platform::real_file_system()) {
    marks_.clear();
    // The label arrives as a view, so it is copied into an owned string that outlives the
    // callback.
    return recover_and_refresh_account(
        flow_.client(), [this](std::string_view label) { marks_.emplace_back(label); }, fs);
  }

  // The `order`th oldest run of the test (its creation time set so).
  std::optional<PendingClose> pending_close(std::int64_t order) {
    auto run = reserved_run(flow_);
    if (!run) return std::nullopt;
    // Runs reserved within the same second would otherwise have no clear order. With explicit
    // times, order 0 is older than order 1 however fast the test runs.
    set_created_at(run->journal.folder, base_time_ + order);
    // Journals the close without sending it, which is the state a recovery has to pick up.
    auto saved = prepare_close_request(run->journal.folder, false);
    if (!saved) {
      ADD_FAILURE() << describe_service_error(saved.error());
      return std::nullopt;
    }
    return PendingClose{std::move(*run), saved->request.operation_key};
  }

  // The bodies of the closes the fake received for this run, one entry per request, so the size
  // counts retries as well.
  std::vector<std::string> closes_of(const PendingClose& p) {
    return bodies_sent(flow_.fake(), close_path(p.folder()));
  }

  ServiceFlow flow_;
  std::vector<std::string> marks_;
  // Read once per test, so the orders of its runs are offsets from one base. It lies 10'000
  // seconds back, which keeps the small offsets used here in the past.
  const std::int64_t base_time_ = std::time(nullptr) - 10'000;
};

// Notes, at each rewrite of a run's control index, how many closes the fake
// had received by then.
class IndexRewrites : public platform::FileSystem {
 public:
  explicit IndexRewrites(fake_service::FakeService& fake) : fake_(fake) {}
  Result<void, platform::FsError> rename(const std::filesystem::path& from,
                                         const std::filesystem::path& to) override {
    // A rewrite is recognised by the name of the rename's target; renames to other names pass
    // through uncounted.
    if (to.filename() == journal::kControlIndexName) {
      // The fake is asked before the lock is taken, so mu_ is never held during a call into it.
      const std::size_t closes = closes_sent(fake_);
      std::lock_guard lock(mu_);
      // A second rewrite in the same folder replaces the earlier count, so the map holds the count
      // at the last one.
      closes_before_[to.parent_path().filename().string()] = closes;
    }
    // The real rename still happens; without it the recovery would work on an index that was never
    // replaced.
    return FileSystem::rename(from, to);
  }
  // Returns a copy made under the lock, since renames may come from other threads.
  std::map<std::string, std::size_t> closes_before() const {
    std::lock_guard lock(mu_);
    return closes_before_;
  }

 private:
  fake_service::FakeService& fake_;
  mutable std::mutex mu_;
  std::map<std::string, std::size_t> closes_before_;  // run folder -> closes sent
};

// Throws out of the control index rewrite of one run folder.
class ThrowingIndexWrite : public platform::FileSystem {
 public:
  explicit ThrowingIndexWrite(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Result<void, platform::FsError> rename(const std::filesystem::path& from,
                                         const std::filesystem::path& to) override {
    // Compares the full path, so other runs' indexes are written normally. It throws before the
    // real rename, leaving the target as it was, and it throws instead of returning an FsError to
    // exercise the exception path.
    if (to == folder_ / journal::kControlIndexName) throw std::runtime_error("index write");
    return FileSystem::rename(from, to);
  }

 private:
  std::filesystem::path folder_;
};

TEST_F(RecoveryTest, NoRunFoldersMakesTheFourMarksAndGivesTheAccountWithoutAMessage) {
  auto recovered = recover();
  ASSERT_TRUE(recovered.ok()) << describe_service_error(recovered.error());
  EXPECT_EQ(marks_, kAllMarks);
  EXPECT_FALSE(recovered->message);
  auto scope = cached_account(flow_.client());
  ASSERT_TRUE(scope.ok());
  EXPECT_EQ(recovered->account.hospital_id, scope->hospital_id);
  // The first request supplies the scope and the second is the refetch at the end, made even with
  // nothing to recover. The log is read after cached_account, so it also shows that the lookup
  // sent nothing.
  EXPECT_EQ(flow_.requests(), (std::vector<std::string>{"GET /v1/account", "GET /v1/account"}));
}

TEST_F(RecoveryTest, NineRunsAreHandledEightThenOneAndAllEvenWhenTheFirstFails) {
  std::vector<PendingClose> runs;
  for (int i = 0; i < 9; ++i) {
    auto p = pending_close(i);
    ASSERT_TRUE(p);
    runs.push_back(std::move(*p));
  }
  Fault refused;
  refused.status = 409;
  refused.code = "run_closed";
  // The fault is bound to the oldest run's path, so only that close is refused.
  flow_.fake().inject_fault("POST", close_path(runs[0].folder()), refused);
  IndexRewrites fs(flow_.fake());

  auto recovered = recover(fs);
  ASSERT_TRUE(recovered.ok()) << describe_service_error(recovered.error());
  EXPECT_EQ(recovered->message, service_error_message(ServiceError::api(ServiceErrorCode::run_closed, 409, 0)));
  // The first eight indexes are rebuilt before any close goes out, the
  // ninth after the first eight closes.
  std::map<std::string, std::size_t> expected;
  // Runs 0 to 7 expect 0 and run 8 expects 8. The refused close of run 0 is among those eight,
  // because it reached the fake before being turned down.
  for (int i = 0; i < 9; ++i) expected[runs[i].folder().filename().string()] = i < 8 ? 0 : 8;
  EXPECT_EQ(fs.closes_before(), expected);
  for (int i = 0; i < 9; ++i) {
    // One request per run, run 0 included: a 409 is not tried again within the same recovery.
    EXPECT_EQ(closes_of(runs[i]).size(), 1u) << i;
    EXPECT_EQ(acknowledged(runs[i].folder(), runs[i].key), i != 0) << i;
  }
}

TEST_F(RecoveryTest, RunsOfAnotherScopeOrGenerationAreNotTouched) {
  // Reserved under generation 1, which the service then leaves behind.
  auto old_generation = pending_close(0);
  ASSERT_TRUE(old_generation);
  // The account is fetched again so that the client knows generation 2 before the next run is
  // reserved; that run then belongs to the current generation.
  flow_.fake().set_generation(2);
  ASSERT_TRUE(fetch_account(flow_.client()).ok());
  auto ours = pending_close(1);
  ASSERT_TRUE(ours);

  struct Case {
    const char* name;
    void (*change)(journal::ServiceScope&);
  };
  // Each case changes a single field of an otherwise matching scope, so each field has to exclude
  // the run by itself.
  const std::vector<Case> cases = {
      {"another endpoint", [](journal::ServiceScope& s) { s.origin = "https://other.example/"; }},
      {"another hospital", [](journal::ServiceScope& s) { s.hospital_id = journal::testing::id("hos_", 77); }},
      {"another billing mode", [](journal::ServiceScope& s) { s.billing_mode = "measurement"; }},
  };
  std::vector<PendingClose> others;
  for (const Case& c : cases) {
    // Orders 0 and 1 are taken by the two runs above, so these get 2, 3 and 4.
    auto p = pending_close(2 + static_cast<std::int64_t>(others.size()));
    ASSERT_TRUE(p) << c.name;
    auto scope = journal::read_service_scope(p->folder());
    ASSERT_TRUE(scope.ok() && scope->has_value());
    journal::ServiceScope changed = **scope;
    c.change(changed);
    ASSERT_TRUE(
        journal::write_scope_file(p->folder() / journal::kServiceScopeName, journal::ScopeFile{4, changed}).ok());
    others.push_back(std::move(*p));
  }
  others.push_back(std::move(*old_generation));
  std::vector<std::map<std::string, std::string>> before;
  // Taken after the scope files were changed and before the recovery, so a later difference can
  // only come from the recovery.
  for (const auto& p : others) before.push_back(journal::testing::snapshot(p.folder()));

  auto recovered = recover();
  ASSERT_TRUE(recovered.ok());
  EXPECT_FALSE(recovered->message);
  // Shows that the recovery did send closes; without this, a recovery that did nothing would pass
  // the checks below.
  EXPECT_TRUE(acknowledged(ours->folder(), ours->key));
  for (std::size_t i = 0; i < others.size(); ++i) {
    EXPECT_TRUE(closes_of(others[i]).empty()) << i;
    EXPECT_EQ(journal::testing::snapshot(others[i].folder()), before[i]) << i;
  }
}

TEST_F(RecoveryTest, AcknowledgedClosesAndResumesAreNotSent) {
  auto closed = pending_close(0);
  ASSERT_TRUE(closed);
  ASSERT_TRUE(send_close(flow_.client(), closed->run.journal, closed->key).ok());
  auto resumable = reserved_run(flow_);
  ASSERT_TRUE(resumable);
  auto meta = journal::read_run_metadata(resumable->journal.folder);
  ASSERT_TRUE(meta.ok());
  // Leaves a journaled operation unsent that is not a close, so being unacknowledged is not enough
  // to be sent.
  ASSERT_TRUE(prepare_resume_request(resumable->journal.folder, {meta->analysis_ids.begin()->first}).ok());
  // Marks where the set-up's own requests end; the comparison below starts from here.
  const std::size_t requests = flow_.fake().request_log().size();

  auto recovered = recover();
  ASSERT_TRUE(recovered.ok());
  EXPECT_FALSE(recovered->message);
  const auto log = flow_.requests();
  // Only the final account fetch.
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(requests), log.end()),
            std::vector<std::string>{"GET /v1/account"});
}

TEST_F(RecoveryTest, ThreadThatThrowsCountsAsSaveFailedForItsRunOnly) {
  auto broken = pending_close(0);
  auto sound = pending_close(1);
  ASSERT_TRUE(broken && sound);
  ThrowingIndexWrite fs(broken->folder());

  auto recovered = recover(fs);
  ASSERT_TRUE(recovered.ok());
  // The exception does not escape recover(): it is reported as a failed save, and the account is
  // still returned.
  EXPECT_EQ(recovered->message, service_error_message(ServiceError::from_journal(storage::JournalError::SaveFailed)));
  // The index is rewritten before the close goes out, so a run that throws there sends nothing.
  EXPECT_TRUE(closes_of(*broken).empty());
  EXPECT_TRUE(acknowledged(sound->folder(), sound->key));
  EXPECT_EQ(marks_, kAllMarks);
}

TEST_F(RecoveryTest, OfTwoFailuresOnlyTheFirstBecomesTheMessage) {
  auto refused = pending_close(0);
  auto damaged = pending_close(1);
  ASSERT_TRUE(refused && damaged);
  Fault fault;
  fault.status = 409;
  fault.code = "run_closed";
  flow_.fake().inject_fault("POST", close_path(refused->folder()), fault);
  // A second close of the later run whose saved body is not a close body.
  auto meta = journal::read_run_metadata(damaged->folder());
  ASSERT_TRUE(meta.ok());
  // The kind and path are those of a close, so the recovery takes it up as one; only the body
  // differs.
  journal::SavedRequest r;
  r.operation_key = journal::testing::id("idk_", 1);
  r.kind = journal::OperationKind::Close;
  r.path = close_path(damaged->folder());
  r.body = "{\"operation_key\":\"" + r.operation_key + "\",\"recovery_generation\":" +
           std::to_string(*meta->recovery_generation) + "}";
  r.versions = meta->versions;
  r.recovery_generation = meta->recovery_generation;
  ASSERT_TRUE(journal::save_request_locked(damaged->folder(), r).ok());

  auto recovered = recover();
  ASSERT_TRUE(recovered.ok());
  // The run with order 0 supplies the message, although the later run fails too.
  EXPECT_EQ(recovered->message, service_error_message(ServiceError::api(ServiceErrorCode::run_closed, 409, 0)));
  // Holds that the two failures have different texts; if they were equal, the check above could
  // not tell which one was reported.
  EXPECT_NE(recovered->message, service_error_message(ServiceError::from_journal(storage::JournalError::Damaged)));
}

TEST_F(RecoveryTest, CloseRefusedThreeTimesIsResentWithTheSameBytesNextTimeThenNeverAgain) {
  auto pending = pending_close(0);
  ASSERT_TRUE(pending);
  // One refusal for each of the three attempts a request gets, so the whole first recovery fails.
  for (int i = 0; i < 3; ++i)
    flow_.fake().script("POST", "/v1/runs/*/close", ScriptedReply::error(503, "upstream_unavailable"));

  auto first = recover();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->message);
  EXPECT_EQ(first->message->title,
            service_error_message(ServiceError::api(ServiceErrorCode::upstream_unavailable, 503, 0)).title);
  EXPECT_FALSE(acknowledged(pending->folder(), pending->key));
  EXPECT_EQ(closes_of(*pending).size(), 3u);

  auto second = recover();
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->message);
  EXPECT_TRUE(acknowledged(pending->folder(), pending->key));
  const auto bodies = closes_of(*pending);
  // Three refused attempts from the first recovery plus one accepted in the second.
  ASSERT_EQ(bodies.size(), 4u);
  for (const auto& b : bodies) EXPECT_EQ(b, bodies[0]);
  auto saved = journal::read_saved_operation(pending->folder(), pending->key);
  ASSERT_TRUE(saved.ok());
  // The resend must match the journal byte for byte, not merely carry the same key.
  EXPECT_EQ(bodies[3], saved->request.body);
  EXPECT_EQ(flow_.fake().ledger().runs[0].released, 2u);

  auto third = recover();
  ASSERT_TRUE(third.ok());
  // The count stays at 4: once acknowledged, the close is no longer pending.
  EXPECT_EQ(closes_of(*pending).size(), 4u);
  EXPECT_EQ(marks_, kAllMarks);
}

TEST_F(RecoveryTest, FailedFinalFetchIsTheResultAndTheSentClosesStayAcknowledged) {
  auto pending = pending_close(0);
  ASSERT_TRUE(pending);
  ASSERT_TRUE(fetch_account(flow_.client()).ok());  // the scope is cached: the next fetch is the final one
  // Three replies use up the attempts of the final fetch; with fewer, a retry would succeed.
  for (int i = 0; i < 3; ++i)
    flow_.fake().script("GET", "/v1/account", ScriptedReply::error(503, "upstream_unavailable"));

  auto failed = recover();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, ServiceError::Kind::Api);
  // The first three labels only: "account refreshed" is reported after a successful fetch.
  EXPECT_EQ(marks_, std::vector<std::string>(kAllMarks.begin(), kAllMarks.end() - 1));
  EXPECT_TRUE(acknowledged(pending->folder(), pending->key));
  EXPECT_EQ(closes_of(*pending).size(), 1u);

  // The scripted replies are spent, so this fetch succeeds, and the close acknowledged before the
  // failure is not sent again.
  ASSERT_TRUE(recover().ok());
  EXPECT_EQ(closes_of(*pending).size(), 1u);
}

TEST_F(RecoveryTest, ScopeCheckRecordsTheHaltOfARestoredService) {
  auto pending = pending_close(0);
  ASSERT_TRUE(pending);
  // finish_pending_close is called directly here, so the test itself rebuilds the index and passes
  // on the keys that come back.
  auto keys = journal::update_control_index(pending->folder());
  ASSERT_TRUE(keys.ok());
  flow_.fake().set_generation(2);
  // Gives the client generation 2 while the run still carries the earlier one; this difference is
  // what the scope check finds.
  ASSERT_TRUE(fetch_account(flow_.client()).ok());

  auto done = finish_pending_close(flow_.client(), pending->run.journal, *keys);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), ServiceError::restored(2));
  // The halt is kept on the run's journal with the new generation, beside the error returned to
  // the caller.
  EXPECT_EQ(pending->run.journal.halt->get(), (journal::HaltReason{kHaltServiceRestored, 2}));
  // The check comes before the request, so the stale close never leaves the machine.
  EXPECT_TRUE(closes_of(*pending).empty());
}

}  // namespace
}  // namespace kavrin::service

#endif  // KAVRIN_HAVE_FAKE_SERVICE
