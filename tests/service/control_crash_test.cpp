// A process that closes or reconciles a run is killed by SIGKILL: the close
// goes out again at the next start-up recovery with the same key and bytes
// and releases the credits once, and a reconciliation leaves no run folder
// without its metadata and scope.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "driver_child_testutil.h"
#include "journal/run_folders.h"
#include "journal/run_metadata.h"
#include "journal/service_scope.h"
#include "run_control_testutil.h"
#include "service/reconcile.h"
#include "service/startup_recovery.h"

#ifdef KAVRIN_RESERVE_DRIVER

namespace kavrin::service {
namespace {

using namespace testing;
using fake_service::Fault;

// Starts the driver as a separate process, because SIGKILL has to end the whole program without
// any clean-up code running.
Child spawn_controller(std::vector<std::string> args) { return testing::spawn(KAVRIN_RESERVE_DRIVER, std::move(args)); }

// Covers the gap in which the service has carried out the close but the client has not yet learned
// of it.
TEST(ControlCrash, CloseKilledWhileTheReplyIsHeldIsResentOnceByTheRecovery) {
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  auto run = reserved_run(flow);
  ASSERT_TRUE(run);
  const std::string path = close_path(run->journal.folder);
  Fault hold;
  // The fake applies the close and then keeps back the reply, so the credits are already released
  // when the child dies.
  hold.kind = Fault::Kind::kCommitThenHold;
  flow.fake().inject_fault("POST", path, hold);

  Child child = spawn_controller({"close", flow.journal_dir().string(), flow.fake().base_url(),
                       run->journal.folder.filename().string()});
  const std::string key_line = child.line();
  ASSERT_TRUE(key_line.starts_with("close idk_")) << key_line;
  // Drops the six characters of "close " and keeps the key, which is later looked for in the
  // journal and in the resent body.
  const std::string key = key_line.substr(6);
  // Killing before the request is held could stop the child before it sent anything, and the test
  // would then no longer cover a close that was committed but not acknowledged.
  ASSERT_TRUE(flow.fake().wait_until_held(1, std::chrono::seconds(60)));
  ::kill(child.pid, SIGKILL);
  EXPECT_TRUE(killed(child.wait()));
  flow.fake().release_held();
  // The reply was let go only after the child had died, so the journal cannot hold an
  // acknowledgement yet. That is what makes the next recovery resend.
  EXPECT_FALSE(acknowledged(run->journal.folder, key));

  auto recovered = recover_and_refresh_account(flow.client(), {});
  ASSERT_TRUE(recovered.ok()) << describe_service_error(recovered.error());
  EXPECT_FALSE(recovered->message);
  EXPECT_TRUE(acknowledged(run->journal.folder, key));
  const auto bodies = bodies_sent(flow.fake(), path);
  ASSERT_EQ(bodies.size(), 2u);
  // Identical bytes, key included, let the service recognise the repeat. That is why the ledger
  // below shows 2 credits released although two requests arrived.
  EXPECT_EQ(bodies[0], bodies[1]);
  EXPECT_NE(bodies[0].find(key), std::string::npos);
  const fake_service::Ledger ledger = flow.fake().ledger();
  ASSERT_EQ(ledger.runs.size(), 1u);
  EXPECT_TRUE(ledger.runs[0].closed);
  EXPECT_EQ(ledger.runs[0].released, 2u);
  expect_ledger_sound(flow.fake());

  // Now that the close is acknowledged, another recovery must send nothing, so the count stays at
  // 2.
  ASSERT_TRUE(recover_and_refresh_account(flow.client(), {}).ok());
  EXPECT_EQ(bodies_sent(flow.fake(), path).size(), 2u);
}

// Kills the child at its first rename, then at its second and so on, until one run gets through
// without being killed.
TEST(ControlCrash, ReconcileKilledAtEachRenameLeavesNoHalfMadeFolderAndEndsWithOne) {
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  auto run = reserved_run(flow);
  ASSERT_TRUE(run);
  const std::string run_id = *journal::read_run_metadata(run->journal.folder)->run_id;
  const std::string endpoint = flow.fake().base_url();
  int kills = 0;
  // The bound of 16 only stops the loop from running on. Renames 1, 2 and 3 each end in a kill and
  // the fourth pass exits normally, so a change in the number of renames must be matched in the
  // expected count below.
  for (int at = 1; at <= 16; ++at) {
    // A separate journal for each pass, so that leftovers of an earlier kill cannot help or
    // disturb the next one.
    const std::filesystem::path dir = flow.journal_dir().parent_path() / ("kill-" + std::to_string(at));
    Child child = spawn_controller({"reconcile", dir.string(), endpoint, run_id, std::to_string(at)});
    const std::string out = child.line();
    const int status = child.wait();
    if (exited_ok(status)) {
      EXPECT_TRUE(out.starts_with("key idk_")) << at;
      break;
    }
    ASSERT_TRUE(killed(status)) << "at rename " << at << ": status " << status;
    ++kills;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      // Staging folders may be incomplete, since they are filled before being moved into place.
      // Any other name has to be a complete run folder.
      if (name.starts_with(journal::kStagingPrefix)) continue;
      EXPECT_TRUE(std::filesystem::exists(e.path() / journal::kRunMetaName)) << at << ": " << name;
      EXPECT_TRUE(std::filesystem::exists(e.path() / journal::kServiceScopeName)) << at << ": " << name;
    }
    // Repeats the work in the very folder the killed child left behind. It must end with one
    // listed run whether the kill came before or after the move.
    auto again = reconcile_run(flow.client(), dir, run_id);
    ASSERT_TRUE(again.ok()) << at << ": " << describe_service_error(again.error());
    auto listed = journal::list_runs(dir);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u) << at;
    EXPECT_EQ((*listed)[0].run_id, run_id) << at;
    EXPECT_EQ(dir / (*listed)[0].creation_key, again->folder) << at;
  }
  // run.meta, the scope and the move into place each rename once.
  EXPECT_EQ(kills, 3);
  expect_ledger_sound(flow.fake());
}

}  // namespace
}  // namespace kavrin::service

#endif  // KAVRIN_RESERVE_DRIVER
