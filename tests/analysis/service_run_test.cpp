/*
 * Runs workers on a scripted engine over a run reserved on the fake service and checks how the
 * event stream ends for its reader. SetUp reserves the run, start() passes it with a lease setup
 * to start_leased_workers, and follow() drains the events until the channel ends. On the normal
 * path the close must reach the fake before Finished is delivered. When the lease starter throws,
 * the reader must still get one Finished, with the cancel flag set and no close sent or saved.
 */
#include "analysis/service_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/analysis_testutil.h"
#include "analysis/internal/service_run_start.h"
#include "analysis/scripted_engine.h"
#include "journal/saved_operations.h"
#include "service/run_control_testutil.h"

namespace kavrin::analysis {
namespace {

using namespace std::chrono_literals;
using service::testing::closes_sent;
using service::testing::ServiceFlow;

// The reader's side of a run: every event, and how many closes the fake had
// received when Finished arrived.
struct Followed {
  std::vector<WorkerEvent> events;
  std::size_t finished = 0;
  std::size_t closes_at_finished = 0;
};

Followed follow(RunHandle& run, fake_service::FakeService& fake) {
  Followed f;
  while (auto e = run.events.recv()) {
    if (std::holds_alternative<WorkerEvent::Finished>(e->value)) {
      ++f.finished;
      // The count is taken while Finished is being handled, so a close that reached the fake only
      // afterwards would leave it at 0.
      f.closes_at_finished = closes_sent(fake);
    }
    f.events.push_back(std::move(*e));
  }
  return f;
}

// Counts the closes written to the journal folder, where closes_sent counts those the fake
// received; a saved request that cannot be read is skipped.
std::size_t saved_closes(const std::filesystem::path& folder) {
  std::size_t n = 0;
  auto keys = journal::list_saved_requests(folder);
  EXPECT_TRUE(keys.ok());
  for (const auto& key : keys.value_or(std::vector<std::string>{})) {
    auto op = journal::read_saved_operation(folder, key);
    if (op && op->request.kind == journal::OperationKind::Close) ++n;
  }
  return n;
}

// A predicate that is true once every slot holds a result.
WorkFinished every_slot_filled(std::shared_ptr<ResultSlots> slots) {
  // The lambda keeps its own share of the slots, and the lock is held over the whole scan because
  // the workers fill them meanwhile. An empty list counts as filled.
  return [slots] {
    std::lock_guard lock(slots->mutex);
    for (const auto& s : slots->slots)
      if (!s) return false;
    return true;
  };
}

// Workers on a scripted engine over a run reserved on the fake, with the
// lease worker between them and the reader.
class ServiceRunThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(flow_.ready());
    auto run = service::testing::reserved_run(flow_, ans_);
    ASSERT_TRUE(run);
    run_.emplace(std::move(*run));
  }

  // run_ is not moved from, so a test can still read its journal folder after the run has ended.
  Result<RunHandle, std::string> start(const internal::LeaseStarter& starter = internal::start_lease_thread) {
    std::vector<records::Record> admissions;
    for (const auto& an : ans_) admissions.push_back(testing::admission(an));
    internal::LeaseSetup lease{run_->client, run_->journal, 1800s, every_slot_filled};
    return internal::start_leased_workers(std::move(admissions), 30, std::make_shared<testing::FakeGrouper>(),
                                          std::make_shared<const grouper::CodeTable>(),
                                          std::make_shared<ScriptedEngine>(EngineScript{}), nullptr, cancel_,
                                          std::move(lease), starter);
  }

  std::vector<std::string> ans_ = {"A1", "A2", "A3"};
  ServiceFlow flow_;
  std::optional<service::ServiceRun> run_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(ServiceRunThreads, TheReaderGetsOneFinishedLastAfterTheClose) {
  auto run = start();
  ASSERT_TRUE(run.ok()) << run.error();
  Followed f = follow(*run, flow_.fake());
  run->join();

  ASSERT_FALSE(f.events.empty());
  EXPECT_EQ(f.finished, 1u);
  EXPECT_TRUE(std::holds_alternative<WorkerEvent::Finished>(f.events.back().value));
  std::size_t done = 0;
  for (const auto& e : f.events) done += std::holds_alternative<WorkerEvent::Done>(e.value) ? 1 : 0;
  EXPECT_EQ(done, ans_.size());
  EXPECT_EQ(f.closes_at_finished, 1u);
  EXPECT_EQ(saved_closes(run_->journal.folder), 1u);
  EXPECT_FALSE(cancel_->load());
}

TEST_F(ServiceRunThreads, ALeaseWorkerThatCannotStartEndsTheRunWithOneFinishedAndNoClose) {
  auto run = start([](std::shared_ptr<LeaseWorkerContext>) -> std::thread {
    throw std::runtime_error("no thread left");
  });
  // The start itself succeeds although the lease starter threw: the failure reaches the reader as
  // the first event, a Status line, and not as an error here.
  ASSERT_TRUE(run.ok()) << run.error();
  Followed f = follow(*run, flow_.fake());
  run->join();

  ASSERT_FALSE(f.events.empty());
  EXPECT_EQ(f.events.front(),
            (WorkerEvent{WorkerEvent::Status{"could not start the lease worker: no thread left"}}));
  EXPECT_EQ(f.finished, 1u);
  EXPECT_TRUE(std::holds_alternative<WorkerEvent::Finished>(f.events.back().value));
  EXPECT_TRUE(cancel_->load());
  EXPECT_EQ(closes_sent(flow_.fake()), 0u);
  EXPECT_EQ(saved_closes(run_->journal.folder), 0u);
}

}  // namespace
}  // namespace kavrin::analysis
