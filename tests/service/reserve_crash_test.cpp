// A process that opens a run's journal or reserves it is killed by SIGKILL:
// what it leaves is readable, nothing of the run was sent before its journal
// was whole, and the reservation sent again is the same one, charged once.
// One that downloads a job's result is killed before it stored it: the
// result is downloaded once more, and never again once stored.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "journal/run_folders.h"
#include "journal/run_metadata.h"
#include "journal/saved_operations.h"
#include "driver_child_testutil.h"
#include "pass_flow_testutil.h"
#include "run_flow_testutil.h"

#ifdef KAVRIN_RESERVE_DRIVER

namespace kavrin::service {
namespace {

using namespace testing;
using fake_service::Fault;

Child spawn_reserver(std::vector<std::string> args) { return testing::spawn(KAVRIN_RESERVE_DRIVER, std::move(args)); }

std::vector<std::string> reservation_bodies(fake_service::FakeService& fake) {
  std::vector<std::string> out;
  for (const auto& r : fake.request_log())
    if (r.method == "POST" && r.path == "/v1/runs") out.push_back(r.body);
  return out;
}

TEST(ReserveCrash, KilledWhileTheReplyIsHeldSendsTheSameReservationOnceMore) {
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  Fault hold;
  hold.kind = Fault::Kind::kCommitThenHold;
  flow.fake().inject_fault("POST", "/v1/runs", hold);
  const std::string dir = flow.journal_dir().string();
  const std::string endpoint = flow.fake().base_url();

  Child first = spawn_reserver({"open-reserve", dir, endpoint});
  const std::string key_line = first.line();
  ASSERT_TRUE(key_line.starts_with("key idk_")) << key_line;
  const std::string key = key_line.substr(4);
  ASSERT_TRUE(flow.fake().wait_until_held(1, std::chrono::seconds(60)));
  ::kill(first.pid, SIGKILL);
  EXPECT_TRUE(killed(first.wait()));
  flow.fake().release_held();
  EXPECT_FALSE(journal::read_run_metadata(flow.journal_dir() / key)->run_id);

  Child second = spawn_reserver({"reserve", dir, endpoint, key});
  const std::string run_line = second.line();
  EXPECT_TRUE(exited_ok(second.wait())) << run_line;
  ASSERT_TRUE(run_line.starts_with("run run_")) << run_line;

  const auto bodies = reservation_bodies(flow.fake());
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], bodies[1]);
  auto sent = journal::ReservationBody::deserialize(bodies[1]);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent->creation_key, key);
  const fake_service::Ledger ledger = flow.fake().ledger();
  ASSERT_EQ(ledger.runs.size(), 1u);
  EXPECT_EQ(ledger.runs[0].creation_key, key);
  EXPECT_EQ(ledger.runs[0].reserved, 2u);
  EXPECT_TRUE(flow.fake().check_ledger_invariants().ok()) << flow.fake().check_ledger_invariants().error();
  auto meta = journal::read_run_metadata(flow.journal_dir() / key);
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->run_id, ledger.runs[0].run_id);
  EXPECT_EQ("run " + *meta->run_id, run_line);
  EXPECT_EQ(meta->analysis_ids.size(), 2u);
}

TEST(ReserveCrash, KilledAtEachRenameOfOpeningLeavesAReadableJournalAndSendsNothing) {
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  const std::string endpoint = flow.fake().base_url();
  int kills = 0;
  for (int at = 1; at <= 64; ++at) {
    const std::filesystem::path dir = flow.journal_dir() / ("kill-" + std::to_string(at));
    Child child = spawn_reserver({"open", dir.string(), endpoint, std::to_string(at)});
    const std::string out = child.line();
    const int status = child.wait();
    if (exited_ok(status)) {
      // Past the last rename: the journal opened whole.
      EXPECT_TRUE(out.starts_with("key idk_")) << at;
      break;
    }
    ASSERT_TRUE(killed(status)) << "at rename " << at << ": status " << status;
    ++kills;
    auto listed = journal::list_runs(dir);
    ASSERT_TRUE(listed.ok()) << at;
    for (const auto& entry : *listed) {
      auto opened = journal::open_run(dir, entry.creation_key);
      EXPECT_TRUE(opened.ok()) << "at rename " << at << ": " << storage::journal_error_name(opened.error());
      EXPECT_FALSE(entry.run_id) << at;
    }
    if (listed->empty() && std::filesystem::exists(dir)) {
      // Only a staging folder, which no listing shows.
      for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_TRUE(e.path().filename().string().starts_with(".creating-")) << at << ": " << e.path();
    }
  }
  // The reservation, the run.meta rewrites, the folder's move, the scope,
  // the pin and the evidence each rename at least once.
  EXPECT_GE(kills, 8);
  EXPECT_TRUE(reservation_bodies(flow.fake()).empty());
}

TEST(ResultCrash, KilledBeforeTheResultIsStoredDownloadsItOnceMoreAndAfterwardsNever) {
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  auto run = reserved_pass_run(flow);
  ASSERT_TRUE(run);
  const std::string key = finished_pass(flow, *run);
  ASSERT_FALSE(key.empty());
  const std::string job = *journal::read_saved_operation(run->folder(), key)->job_id;
  const std::string path = "GET /v1/jobs/" + job + "/result";
  const std::vector<std::string> args = {flow.journal_dir().string(), flow.fake().base_url(),
                                         run->folder().filename().string(), key};
  auto fetch = [&](const std::string& kill_at) {
    std::vector<std::string> a = {"fetch"};
    a.insert(a.end(), args.begin(), args.end());
    a.push_back(kill_at);
    Child child = spawn_reserver(a);
    const std::string line = child.line();
    return std::pair{child.wait(), line};
  };

  // The store's only rename: the result had reached the driver.
  EXPECT_TRUE(killed(fetch("1").first));
  EXPECT_EQ(flow.count(path), 1u);
  EXPECT_FALSE(journal::read_saved_operation(run->folder(), key)->result);

  auto [status, line] = fetch("0");
  EXPECT_TRUE(exited_ok(status)) << line;
  EXPECT_EQ(line, "result " + job);
  EXPECT_EQ(flow.count(path), 2u);
  const auto stored = journal::read_saved_operation(run->folder(), key)->result;
  ASSERT_TRUE(stored);

  auto [status_after, line_after] = fetch("1");
  EXPECT_TRUE(exited_ok(status_after)) << line_after;
  EXPECT_EQ(flow.count(path), 2u);
  EXPECT_EQ(journal::read_saved_operation(run->folder(), key)->result, stored);
}

}  // namespace
}  // namespace kavrin::service

#endif  // KAVRIN_RESERVE_DRIVER
