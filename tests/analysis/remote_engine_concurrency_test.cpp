// Many workers submitting and polling pass jobs of one engine at once
// against the fake analysis service.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "analysis/pass_jobs.h"
#include "journal/run_metadata.h"
#include "pass_jobs_testutil.h"
#include "service/pass_request.h"
#include "service/reservation.h"

namespace kavrin::analysis {
namespace {

// With 200 admissions for 30 workers, the threads keep coming back for more work, so submissions
// and polls of different slots overlap for most of the run.
constexpr int kWorkers = 30;
constexpr int kAdmissions = 200;

TEST(RemoteEngineConcurrency, ThirtyWorkersPostEverySlotOnce) {
  fake_service::BillingOptions billing;
  billing.pack_credits = 1000;
  service::testing::ServiceFlow flow(billing);
  ASSERT_TRUE(flow.ready());
  std::vector<std::string> ans;
  for (int i = 0; i < kAdmissions; ++i) ans.push_back("A" + std::to_string(1000 + i));
  auto run = flow.open(service::testing::admissions(ans));
  ASSERT_TRUE(run.has_value());
  auto reserved = service::reserve_run(run->client, run->journal);
  ASSERT_TRUE(reserved.ok()) << service::describe_service_error(reserved.error());
  auto meta = journal::read_run_metadata(run->journal.folder);
  ASSERT_TRUE(meta.ok());

  RemoteEngine engine(flow.client());
  engine.journal = run->journal;
  // The waits between polls return at once, so the test spends no real time on them.
  engine.sleep = [](std::chrono::nanoseconds) {};
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      // The atomic next++ gives each index to exactly one worker. A worker stops at its first
      // index of 200 or more, so the counter ends at 230 after all 30 have left.
      for (int i = next++; i < kAdmissions; i = next++) {
        const journal::PreparedEvidence& prepared = run->evidence.at(ans[i]);
        auto evidence = prepared.binding->load_evidence();
        auto saved = service::prepare_pass_request(run->journal.folder, meta->analysis_ids.at(prepared.client_ref), 0,
                                                   protocol::SlotKind::base,
                                                   protocol::PassPayload::proposal(evidence.value_or("")));
        // The job runs only if its request was saved, because it is started by the saved operation
        // key. Either kind of failure adds one to the count.
        if (!saved || !run_pass_job(engine, ans[i], 0, protocol::SlotKind::base, saved->operation_key, false)) {
          ++failures;
        }
      }
    });
  }
  // All workers must have ended before the counters, the request log and the progress table are
  // read as final.
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(failures.load(), 0);

  std::map<std::string, int> posts;  // path -> count
  for (const auto& r : flow.fake().request_log()) {
    if (r.method == "POST" && r.path.ends_with("/passes")) ++posts[r.path];
  }
  // The number of distinct paths shows that no admission was left out; the counts below show that
  // none was posted twice. Neither check is enough alone.
  EXPECT_EQ(posts.size(), static_cast<std::size_t>(kAdmissions));
  for (const auto& [path, count] : posts) EXPECT_EQ(count, 1) << path;
  for (const std::string& an : ans) EXPECT_EQ(pass_status_of(engine, pass_key(an, 0, false)), PassStatus::ResultStored);
  EXPECT_TRUE(all_passes_settled(engine, 0));
  auto invariants = flow.fake().check_ledger_invariants();
  EXPECT_TRUE(invariants.ok()) << (invariants ? "" : invariants.error());
}

}  // namespace
}  // namespace kavrin::analysis
