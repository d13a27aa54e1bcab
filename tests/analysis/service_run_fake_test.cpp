// Whole service runs against the fake analysis service: the engine, the
// workers and the lease worker together, as the window and the headless run
// start them.
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/lease_worker.h"
#include "analysis/pass_jobs.h"
#include "journal/control_index.h"
#include "journal/evidence_store_testutil.h"
#include "journal/run_metadata.h"
#include "journal/saved_operations.h"
#include "json/parse.h"
#include "json/value.h"
#include "json/writer.h"
#include "service/driver_child_testutil.h"
#include "service/run_control_testutil.h"
#include "service/startup_recovery.h"
#include "pass_jobs_testutil.h"
#include "service_run_testutil.h"

namespace kavrin::analysis {
namespace {

using namespace std::chrono_literals;
using service::testing::ServiceFlow;

std::vector<std::string> ans_of(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(fmt::format("A{:02}", i + 1));
  return out;
}

std::vector<records::Record> records_of(const std::vector<std::string>& ans) {
  std::vector<records::Record> out;
  for (const auto& an : ans) out.push_back(journal::testing::admission(an));
  return out;
}

template <class Fn>
bool eventually(Fn&& done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

struct Followed {
  std::vector<WorkerEvent> events;
  std::size_t done = 0;
  std::size_t finished = 0;
  bool every_done_before_finished = true;
  std::vector<std::string> lines;  // status lines
};

Followed follow(RunHandle& run) {
  Followed f;
  while (auto e = run.events.recv()) {
    if (std::holds_alternative<WorkerEvent::Done>(e->value)) {
      ++f.done;
      if (f.finished > 0) f.every_done_before_finished = false;
    }
    if (std::holds_alternative<WorkerEvent::Finished>(e->value)) ++f.finished;
    if (auto* s = std::get_if<WorkerEvent::Status>(&e->value)) f.lines.push_back(s->text);
    f.events.push_back(std::move(*e));
  }
  return f;
}

// The saved requests of a run folder of one kind.
std::vector<journal::SavedOperation> saved_of_kind(const std::filesystem::path& folder, journal::OperationKind kind) {
  std::vector<journal::SavedOperation> out;
  auto keys = journal::list_saved_requests(folder);
  EXPECT_TRUE(keys.ok());
  for (const auto& key : keys.value_or(std::vector<std::string>{})) {
    auto op = journal::read_saved_operation(folder, key);
    if (op && op->request.kind == kind) out.push_back(*op);
  }
  return out;
}

const fake_service::RunLedger* run_ledger(const fake_service::Ledger& ledger, const std::string& run_id) {
  for (const auto& r : ledger.runs)
    if (r.run_id == run_id) return &r;
  return nullptr;
}

class ServiceRunOnTheFake : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(flow_.ready()); }

  // Reserves a run of `ans` on the fake; its folder.
  std::optional<std::filesystem::path> reserve(const std::vector<std::string>& ans) {
    auto run = service::testing::reserved_run(flow_, ans);
    if (!run) return std::nullopt;
    return run->journal.folder;
  }
  static journal::RunMetadata meta_of(const std::filesystem::path& folder) {
    auto meta = journal::read_run_metadata(folder);
    EXPECT_TRUE(meta.ok());
    return meta.ok() ? *meta : journal::RunMetadata{};
  }

  ServiceFlow flow_;
};

TEST_F(ServiceRunOnTheFake, AWholeRunOnThirtyWorkersEndsClosedWithTheCreditsBalanced) {
  const auto ans = ans_of(3);
  auto folder = reserve(ans);
  ASSERT_TRUE(folder);
  const auto meta = meta_of(*folder);
  const auto records = records_of(ans);

  auto started = testing::start_test_run(flow_.client(), flow_.journal_dir(), meta.creation_key, records, false);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_NE(started->engine, nullptr);
  Followed f = follow(started->run);
  started->run.join();

  EXPECT_EQ(f.done, 3u);
  EXPECT_EQ(f.finished, 1u);
  EXPECT_TRUE(f.every_done_before_finished);
  EXPECT_TRUE(std::holds_alternative<WorkerEvent::Finished>(f.events.back().value));
  EXPECT_EQ(started->run.collect_results().size(), 3u);

  auto closes = saved_of_kind(*folder, journal::OperationKind::Close);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_TRUE(service::testing::acknowledged(*folder, closes[0].request.operation_key));
  const auto ledger = flow_.fake().ledger();
  const auto* rl = run_ledger(ledger, *meta.run_id);
  ASSERT_NE(rl, nullptr);
  EXPECT_TRUE(rl->closed);
  EXPECT_EQ(rl->reserved, 3u);
  EXPECT_EQ(rl->debited + rl->released, 3u);
  service::testing::expect_ledger_sound(flow_.fake());
}

TEST_F(ServiceRunOnTheFake, TheRunStartRenewsEveryHalfHour) {
  const auto ans = ans_of(1);
  auto folder = reserve(ans);
  ASSERT_TRUE(folder);
  std::optional<std::chrono::nanoseconds> interval;
  auto started = testing::start_test_run(
      flow_.client(), flow_.journal_dir(), meta_of(*folder).creation_key, records_of(ans), false,
      [&](std::shared_ptr<LeaseWorkerContext> context) {
        interval = context->renewal_interval;
        return internal::start_lease_thread(std::move(context));
      });
  ASSERT_TRUE(started.ok()) << started.error();
  follow(started->run);
  ASSERT_TRUE(interval);
  EXPECT_EQ(*interval, std::chrono::seconds(1800));
}

TEST_F(ServiceRunOnTheFake, TheRunsPassJobsWaitOnTheGivenSleepAndClock) {
  const auto ans = ans_of(2);
  auto folder = reserve(ans);
  ASSERT_TRUE(folder);
  testing::TestTime time;
  auto started = testing::start_test_run(flow_.client(), flow_.journal_dir(), meta_of(*folder).creation_key,
                                         records_of(ans), false, internal::start_lease_thread, time.waits());
  ASSERT_TRUE(started.ok()) << started.error();
  Followed f = follow(started->run);
  started->run.join();

  EXPECT_EQ(f.done, 2u);
  EXPECT_EQ(f.finished, 1u);
  // The fake answers with no poll hint, so every status request of a job
  // follows one shortest wait, all of it slept on the test clock.
  const std::size_t polls = testing::status_requests(flow_);
  EXPECT_GE(polls, 2u);
  EXPECT_EQ(time.slept(), kMinPollWaitMs * polls);
}

// The service is restored while the run works: the first request that
// meets it halts the run, nothing journaled or finalized follows, the run
// is not closed and the next start-up recovery leaves it alone.
TEST_F(ServiceRunOnTheFake, ARestoredServiceHaltsTheRunWithoutAClose) {
  const auto ans = ans_of(1);
  auto folder = reserve(ans);
  ASSERT_TRUE(folder);
  const auto meta = meta_of(*folder);
  fake_service::Fault hold;
  hold.kind = fake_service::Fault::Kind::kCommitThenHold;
  flow_.fake().inject_fault("POST", "/v1/analyses/*/passes", hold);

  auto started = testing::start_test_run(flow_.client(), flow_.journal_dir(), meta.creation_key, records_of(ans), false);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(flow_.fake().wait_until_held(1, 60s));
  const std::size_t raised_at = flow_.fake().request_log().size();
  flow_.fake().set_generation(flow_.fake().generation() + 1);
  flow_.fake().release_held();
  Followed f = follow(started->run);
  started->run.join();

  // One worker: after the raise, the one request that meets the restore
  // and nothing journaled or finalized after it.
  std::size_t posts_after = 0;
  const auto log = flow_.fake().request_log();
  for (std::size_t i = raised_at; i < log.size(); ++i) posts_after += log[i].method == "POST" ? 1 : 0;
  EXPECT_LE(posts_after, 1u);
  EXPECT_TRUE(started->engine->journal.halt->get().has_value());
  EXPECT_EQ(f.finished, 1u);
  ASSERT_FALSE(f.lines.empty());
  EXPECT_EQ(f.lines.back(), "เซิร์ฟเวอร์ถูกกู้คืนแล้ว งานที่บันทึกไว้จะไม่ถูกส่งซ้ำ");
  EXPECT_TRUE(saved_of_kind(*folder, journal::OperationKind::Close).empty());
  EXPECT_EQ(service::testing::closes_sent(flow_.fake()), 0u);

  const std::size_t before_recovery = flow_.fake().request_log().size();
  auto recovered = service::recover_and_refresh_account(flow_.client(), {});
  EXPECT_TRUE(recovered.ok());
  const auto after = flow_.fake().request_log();
  for (std::size_t i = before_recovery; i < after.size(); ++i)
    EXPECT_EQ(after[i].path.find("/v1/runs/" + *meta.run_id), std::string::npos) << after[i].path;
}

#ifdef KAVRIN_SERVICE_RUN_DRIVER
// The operation keys of the pass requests the fake received, by analysis
// and slot.
std::map<std::string, std::set<std::string>> pass_keys_by_slot(const std::vector<fake_service::LoggedRequest>& log) {
  std::map<std::string, std::set<std::string>> out;
  for (const auto& r : log) {
    if (r.method != "POST" || !r.path.ends_with("/passes")) continue;
    auto v = json::parse_json_strict(r.body);
    if (!v || !v->is_object()) continue;
    const json::Value* key = v->find("operation_key");
    const json::Value* slot = v->find("slot");
    if (key == nullptr || slot == nullptr) continue;
    out[r.path + " " + json::write_compact(*slot)].insert(std::string(key->as_string()));
  }
  return out;
}

// The size of the fake's request log once it has stopped growing: requests
// a killed client had already sent are still handled (and logged) after
// the kill, later the busier the machine is.
std::size_t settled_log_size(const fake_service::FakeService& fake) {
  std::size_t size = fake.request_log().size();
  for (int quiet = 0; quiet < 3;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t now = fake.request_log().size();
    quiet = now == size ? quiet + 1 : 0;
    size = now;
  }
  return size;
}

std::size_t results_fetched(const fake_service::FakeService& fake) {
  std::size_t n = 0;
  for (const auto& r : fake.request_log()) n += r.method == "GET" && r.path.ends_with("/result") ? 1 : 0;
  return n;
}

// The result paths of the jobs whose result the run folder holds.
std::set<std::string> stored_result_paths(const std::filesystem::path& folder) {
  std::set<std::string> out;
  auto keys = journal::list_saved_requests(folder);
  EXPECT_TRUE(keys.ok());
  for (const auto& key : keys.value_or(std::vector<std::string>{})) {
    auto op = journal::read_saved_operation(folder, key);
    if (op && op->job_id && op->result) out.insert("/v1/jobs/" + *op->job_id + "/result");
  }
  return out;
}

// A run of 20 admissions killed after the fake has handed out k job results,
// then continued from its journal by a new start: every slot keeps its one
// request, no analysis is charged twice, and the close gives back the rest.
// A result the killed run had downloaded but not yet stored is fetched once
// more (a kill between the download and the write cannot be avoided); one it
// had stored is never fetched again.
TEST_F(ServiceRunOnTheFake, AKilledRunContinuedFromItsJournalIsChargedOnce) {
  for (std::size_t k : {1u, 5u, 12u}) {
    SCOPED_TRACE(k);
    const auto ans = ans_of(20);
    auto folder = reserve(ans);
    ASSERT_TRUE(folder);
    const auto meta = meta_of(*folder);
    const std::size_t fetched_before = results_fetched(flow_.fake());

    std::vector<std::string> args = {flow_.journal_dir().string(), flow_.fake().base_url(), meta.creation_key, "0"};
    args.insert(args.end(), ans.begin(), ans.end());
    auto child = service::testing::spawn(KAVRIN_SERVICE_RUN_DRIVER, args);
    ASSERT_TRUE(eventually([&] { return results_fetched(flow_.fake()) - fetched_before >= k; }));
    ::kill(child.pid, SIGKILL);
    ASSERT_TRUE(service::testing::killed(child.wait()));
    const std::size_t restarted_at = settled_log_size(flow_.fake());
    const auto stored_before_kill = stored_result_paths(*folder);

    auto started = testing::start_test_run(flow_.client(), flow_.journal_dir(), meta.creation_key,
                                           records_of(ans), true);
    ASSERT_TRUE(started.ok()) << started.error();
    Followed f = follow(started->run);
    started->run.join();
    EXPECT_EQ(f.finished, 1u);
    EXPECT_EQ(f.done, 20u);

    const auto run_log = flow_.fake().request_log();
    for (const auto& [slot, keys] : pass_keys_by_slot(run_log)) EXPECT_EQ(keys.size(), 1u) << slot;
    std::map<std::string, int> gets;
    std::map<std::string, int> gets_after_restart;
    for (std::size_t i = 0; i < run_log.size(); ++i) {
      const auto& r = run_log[i];
      if (r.method != "GET" || !r.path.ends_with("/result")) continue;
      ++gets[r.path];
      if (i >= restarted_at) ++gets_after_restart[r.path];
    }
    for (const auto& path : stored_before_kill) EXPECT_EQ(gets[path], 1) << path;
    for (const auto& [path, n] : gets_after_restart) {
      EXPECT_EQ(n, 1) << path;
      EXPECT_FALSE(stored_before_kill.contains(path)) << path;
    }

    const auto ledger = flow_.fake().ledger();
    const auto* rl = run_ledger(ledger, *meta.run_id);
    ASSERT_NE(rl, nullptr);
    EXPECT_TRUE(rl->closed);
    EXPECT_EQ(rl->released, 20u - rl->debited);
    service::testing::expect_ledger_sound(flow_.fake());
  }
}
#endif

}  // namespace
}  // namespace kavrin::analysis
