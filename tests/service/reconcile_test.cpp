// Reconciling a run with the service: a stored discovered folder of the
// account is reused, anything else gives one new folder holding only the
// run's metadata and scope; and the check made before a stored run is
// resumed.
#include "service/reconcile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
using storage::JournalError;

// A run reserved on the fake; reconciled into a journal folder of its own
// unless a test says otherwise.
class ReconcileTest : public ::testing::Test {
 protected:
  // Reserves a run and keeps a copy of its metadata as the expected values. root_ lies beside the
  // journal folder, not in it, so a test that reconciles there starts without the reserved folder
  // in view.
  void SetUp() override {
    ASSERT_TRUE(flow_.ready());
    run_ = reserved_run(flow_);
    ASSERT_TRUE(run_.has_value());
    auto meta = journal::read_run_metadata(run_->journal.folder);
    ASSERT_TRUE(meta.ok());
    reserved_ = *meta;
    root_ = flow_.journal_dir().parent_path() / "reconciled";
  }
  // Runs after each test, so whatever a test did to the run, the fake's ledger must still add up.
  void TearDown() override { expect_ledger_sound(flow_.fake()); }

  const std::string& run_id() const { return *reserved_.run_id; }
  // Counts the requests for this run's details, which is how the tests tell a folder made from the
  // service from one that was reused.
  std::size_t details_fetched() const { return flow_.count("GET /v1/runs/" + run_id()); }
  // The creation keys of the folders listed under `root` for the run.
  std::vector<std::string> folders_of_run(const std::filesystem::path& root) const {
    // Uses EXPECT and an early return because gtest's ASSERT macros work only in functions
    // returning void.
    std::vector<std::string> keys;
    auto listed = journal::list_runs(root);
    EXPECT_TRUE(listed.ok());
    if (!listed) return keys;
    for (const auto& e : *listed)
      if (e.run_id == run_id()) keys.push_back(e.creation_key);
    return keys;
  }

  ServiceFlow flow_;
  std::optional<ServiceRun> run_;
  journal::RunMetadata reserved_;
  std::filesystem::path root_;
};

// Names only and sorted, so that a test can compare a folder's full content and an unexpected
// extra file fails it.
std::set<std::string> file_names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Reconciles into the very directory that holds the reserved folder. That folder names the same
// run, yet it must not be taken, since only a discovered one is reused.
TEST_F(ReconcileTest, ReservedFolderIsPassedOverAndOneDiscoveredFolderIsMadeFromTheDetails) {
  auto found = reconcile_run(flow_.client(), flow_.journal_dir(), run_id());
  ASSERT_TRUE(found.ok()) << describe_service_error(found.error());
  EXPECT_NE(found->folder, run_->journal.folder);
  EXPECT_EQ(details_fetched(), 1u);
  // An exact set: no saved operations and no evidence files, as this folder is built from the
  // service's answer alone.
  EXPECT_EQ(file_names(found->folder), (std::set<std::string>{"journal.lock", "run.meta", "service-scope"}));

  auto meta = journal::read_run_metadata(found->folder);
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->origin, journal::RunOrigin::Discovered);
  EXPECT_EQ(meta->creation_key, found->folder.filename().string());
  EXPECT_EQ(meta->run_id, run_id());
  // From here the values must equal those the reservation stored, though they came by way of the
  // run's details.
  EXPECT_EQ(meta->analysis_ids, reserved_.analysis_ids);
  EXPECT_EQ(meta->absolute_until, reserved_.absolute_until);
  EXPECT_EQ(meta->versions, reserved_.versions);
  EXPECT_EQ(meta->recovery_generation, flow_.fake().generation());
  // Nothing here claims local input: sources, equipment and a restart parent stay unset instead of
  // being copied from the reserved folder beside it.
  EXPECT_TRUE(meta->sources.empty());
  EXPECT_FALSE(meta->equipment);
  EXPECT_FALSE(meta->equipment_required);
  EXPECT_FALSE(meta->restart_parent);
  auto scope = journal::read_service_scope(found->folder);
  ASSERT_TRUE(scope.ok() && scope->has_value());
  auto reserved_scope = journal::read_service_scope(run_->journal.folder);
  ASSERT_TRUE(reserved_scope.ok() && reserved_scope->has_value());
  EXPECT_EQ(**scope, **reserved_scope);
  // The new folder must also open by its creation key, like a run made locally.
  EXPECT_TRUE(journal::open_run(flow_.journal_dir(), meta->creation_key).ok());
}

TEST_F(ReconcileTest, StoredDiscoveredFolderOfTheAccountIsReusedWithoutARequest) {
  auto first = reconcile_run(flow_.client(), root_, run_id());
  ASSERT_TRUE(first.ok());
  // Counted after the first call, so the comparison covers the second call alone. The whole log is
  // counted, not just the details, so an account read would fail it as well.
  const std::size_t requests = flow_.fake().request_log().size();
  auto again = reconcile_run(flow_.client(), root_, run_id());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->folder, first->folder);
  EXPECT_EQ(flow_.fake().request_log().size(), requests);
}

TEST_F(ReconcileTest, DiscoveredFolderOfAnotherScopeOrWithoutOneIsNotReused) {
  struct Case {
    const char* name;
    std::optional<std::string> billing_mode;  // none: the scope file removed
  };
  for (const Case& c : {Case{"another billing mode", "measurement"}, Case{"no scope", std::nullopt}}) {
    // Each case gets its own root. In a shared one, the folders left by the first case would be
    // found by the second and spoil its count of two.
    const std::filesystem::path root = root_ / c.name;
    auto first = reconcile_run(flow_.client(), root, run_id());
    ASSERT_TRUE(first.ok()) << c.name;
    const std::filesystem::path scope_file = first->folder / journal::kServiceScopeName;
    if (c.billing_mode) {
      auto scope = journal::read_service_scope(first->folder);
      ASSERT_TRUE(scope.ok() && scope->has_value());
      journal::ServiceScope other = **scope;
      other.billing_mode = *c.billing_mode;
      // The scope is written back with only the billing mode changed, so the file still reads well
      // and it is the mismatch that rules the folder out.
      ASSERT_TRUE(journal::write_scope_file(scope_file, journal::ScopeFile{4, other}).ok());
    } else {
      std::filesystem::remove(scope_file);
    }
    auto again = reconcile_run(flow_.client(), root, run_id());
    ASSERT_TRUE(again.ok()) << c.name;
    EXPECT_NE(again->folder, first->folder) << c.name;
    // The unsuitable folder is left in place and a new one is made beside it, hence two.
    EXPECT_EQ(folders_of_run(root).size(), 2u) << c.name;
  }
}

// All threads start with no folder under root_. One details request in total means the others
// waited for the first folder and reused it; eight separate fetches that happened to end in one
// folder would fail.
TEST_F(ReconcileTest, EightThreadsReconcilingOneRunLeaveOneDiscoveredFolder) {
  std::vector<std::optional<std::filesystem::path>> found(8);
  std::vector<std::thread> threads;
  for (auto& slot : found) {
    // Each thread writes only its own element, and the vector is not resized while they run, so no
    // lock is needed. A failed call leaves its element empty, which the main thread checks after
    // joining.
    threads.emplace_back([&] {
      auto run = reconcile_run(flow_.client(), root_, run_id());
      if (run) slot = run->folder;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& f : found) {
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(*f, *found[0]);
  }
  EXPECT_EQ(folders_of_run(root_).size(), 1u);
  EXPECT_EQ(details_fetched(), 1u);
}

// Shows that metadata and scope are enough to close a run: the close is prepared from the
// discovered folder, never from the reserved one. The ledger must show one closed run with 2
// released, and no second run created by reconciling.
TEST_F(ReconcileTest, DiscoveredFolderClosesTheRunAndReleasesItsCredits) {
  auto found = reconcile_run(flow_.client(), root_, run_id());
  ASSERT_TRUE(found.ok());
  auto saved = prepare_close_request(found->folder, false);
  ASSERT_TRUE(saved.ok()) << describe_service_error(saved.error());
  auto closed = send_close(flow_.client(), *found, saved->request.operation_key);
  ASSERT_TRUE(closed.ok()) << describe_service_error(closed.error());
  const fake_service::Ledger ledger = flow_.fake().ledger();
  ASSERT_EQ(ledger.runs.size(), 1u);
  EXPECT_TRUE(ledger.runs[0].closed);
  EXPECT_EQ(ledger.runs[0].released, 2u);
}

TEST_F(ReconcileTest, PendingControlCheckIsOkForAnUnacknowledgedClose) {
  // The close is saved but never sent, so it stays in the journal without an answer.
  auto saved = prepare_close_request(run_->journal.folder, false);
  ASSERT_TRUE(saved.ok());
  const std::string key = run_->journal.folder.filename().string();
  EXPECT_TRUE(has_pending_control_request(flow_.journal_dir(), key).ok());
}

// A close that cannot be read must surface as an error and not pass for a run with nothing
// pending.
TEST_F(ReconcileTest, PendingControlCheckReturnsTheFirstJournalErrorOfADamagedClose) {
  auto saved = prepare_close_request(run_->journal.folder, false);
  ASSERT_TRUE(saved.ok());
  // Replaces the saved request with the start of a JSON object. The stream is a temporary, so it
  // is flushed and closed at the end of this statement, before the check reads the file.
  std::ofstream(journal::request_path(run_->journal.folder, saved->request.operation_key), std::ios::trunc)
      << "{\"format\":4";
  const std::string key = run_->journal.folder.filename().string();
  auto checked = has_pending_control_request(flow_.journal_dir(), key);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), JournalError::Damaged);
}

}  // namespace
}  // namespace kavrin::service

#endif  // KAVRIN_HAVE_FAKE_SERVICE
