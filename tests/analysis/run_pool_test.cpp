/*
 * Runs the analysis worker pool with a scripted engine, a fake grouper and a counter of repaint
 * requests. Admissions go in through spawn_analysis_workers; each one comes back as an event on a
 * channel and as a result in the slot of its own position. Most tests drain the channel first,
 * then join the workers and only then read the slots. They hold the pool to one Finished event,
 * sent last, also when threads cannot start, an engine throws or the run is cancelled.
 */
#include "analysis/run_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "analysis/analysis_testutil.h"
#include "analysis/scripted_engine.h"

namespace kavrin::analysis {
namespace {

// Every event of a run, read to the end of the channel.
struct Drained {
  std::vector<WorkerEvent> events;
  std::size_t finished = 0;
  bool finished_last = false;
};

// Reads until recv gives nothing, which marks the end of the channel, and so blocks while the run
// is still sending. It does not stop at Finished; otherwise a second Finished or a late event
// would go unseen.
Drained drain(RunHandle& run) {
  Drained d;
  while (std::optional<WorkerEvent> e = run.events.recv()) {
    if (std::holds_alternative<WorkerEvent::Finished>(e->value)) ++d.finished;
    d.events.push_back(std::move(*e));
  }
  d.finished_last = !d.events.empty() && std::holds_alternative<WorkerEvent::Finished>(d.events.back().value);
  return d;
}

std::vector<records::Record> admissions(std::size_t n) {
  std::vector<records::Record> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(testing::admission("AN" + std::to_string(i)));
  return out;
}

class CountingRepaint final : public RepaintHandle {
 public:
  void request_repaint() override { ++count; }
  // Atomic because several workers can ask for a repaint at the same time.
  std::atomic<int> count{0};
};

class RunPool : public ::testing::Test {
 protected:
  Result<RunHandle, std::string> start(std::size_t n, std::uint32_t threads, EngineScript script = {},
                                       std::shared_ptr<std::atomic<bool>> cancel = nullptr,
                                       const ThreadStarter& starter = {}) {
    // A test that does not care about cancelling gets a fresh flag that is not set. One that does
    // passes its own and can look at it after the run.
    if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
    return spawn_analysis_workers(admissions(n), threads, grouper_, std::make_shared<const grouper::CodeTable>(),
                                  std::make_shared<ScriptedEngine>(std::move(script)), repaint_, cancel, starter);
  }
  std::shared_ptr<testing::FakeGrouper> grouper_ = std::make_shared<testing::FakeGrouper>();
  std::shared_ptr<CountingRepaint> repaint_ = std::make_shared<CountingRepaint>();
};

// The count is the smallest of the request, the admissions and 500, but at least 1. So 30
// requested for 3 admissions gives 3, and 1000 for 10000 gives 500. With 0 admissions one worker
// remains.
TEST(WorkerCount, IsCappedByTheAdmissionsAndFiveHundred) {
  struct Case {
    std::uint32_t requested;
    std::uint64_t admissions;
    std::uint32_t workers;
  };
  for (const Case& c : {Case{0, 100, 1}, Case{30, 3, 3}, Case{1000, 10000, 500}, Case{7, 10000, 7},
                        Case{30, 0, 1}, Case{500, 501, 500}}) {
    EXPECT_EQ(worker_count(c.requested, c.admissions), c.workers) << c.requested << " " << c.admissions;
  }
}

// The single worker finds nothing to do but still ends the run with Finished, so a reader waiting
// for that event is not left hanging.
TEST_F(RunPool, NoAdmissionsEndWithExactlyOneFinished) {
  Result<RunHandle, std::string> run = start(0, 30);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->workers.size(), 1u);
  EXPECT_EQ(run->total, 0u);
  Drained d = drain(*run);
  EXPECT_EQ(d.events.size(), 1u);
  EXPECT_EQ(d.finished, 1u);
  run->join();
  EXPECT_EQ(repaint_->count.load(), 1);
}

TEST_F(RunPool, ACancelBeforeTheStartLeavesEverySlotEmpty) {
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  Result<RunHandle, std::string> run = start(50, 8, {}, cancel);
  ASSERT_TRUE(run.ok());
  Drained d = drain(*run);
  EXPECT_EQ(d.finished, 1u);
  EXPECT_EQ(d.events.size(), 1u);
  run->join();
  EXPECT_TRUE(run->collect_results().empty());
  // The slots are made for all 50 admissions at the start. collect_results passes over the empty
  // ones, which is why it returned nothing above.
  EXPECT_EQ(run->results->slots.size(), 50u);
}

TEST_F(RunPool, ManyAdmissionsOnManyWorkersFillEachSlotOnceAndFinishLast) {
  EngineScript script;
  // The script and the weights are set before the start, as the workers read them from their own
  // threads.
  grouper_->weights = {{"A01", 0.2}};
  script.other.passes = {testing::pass_of({testing::candidate(0, "A01")})};
  Result<RunHandle, std::string> run = start(200, 30, script);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->workers.size(), 30u);
  Drained d = drain(*run);
  run->join();
  EXPECT_EQ(d.finished, 1u);
  EXPECT_TRUE(d.finished_last);
  // 200 Done events and one Finished.
  ASSERT_EQ(d.events.size(), 201u);
  std::vector<int> seen(200, 0);
  // Leaves out the last event, the Finished checked above.
  for (std::size_t i = 0; i + 1 < d.events.size(); ++i) {
    const auto* done = std::get_if<WorkerEvent::Done>(&d.events[i].value);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->suggestions, 1u);
    EXPECT_DOUBLE_EQ(done->best_delta, 0.2);
    // The position is read back from the admission's name: "AN17" counts in seen[17]. A 0 or a 2
    // there would mean a lost or repeated admission.
    ++seen[std::stoul(done->an.substr(2))];
  }
  EXPECT_EQ(seen, std::vector<int>(200, 1));
  // The slots are shared with the workers under this mutex, and the test keeps to the same rule
  // even after the join.
  std::lock_guard lock(run->results->mutex);
  for (std::size_t i = 0; i < 200; ++i) {
    ASSERT_TRUE(run->results->slots[i].has_value()) << i;
    // Slot i belongs to admission i, whichever worker took it and in whatever order they finished.
    EXPECT_EQ(run->results->slots[i]->record.an, "AN" + std::to_string(i));
  }
  // One repaint request for each of the 201 events, Finished included.
  EXPECT_EQ(repaint_->count.load(), 201);
}

TEST_F(RunPool, AThrowingEngineFailsOnlyItsOwnAdmission) {
  struct Case {
    std::string throws;
    std::string reason;
  };
  for (const Case& c : {Case{"x", "panic in analyze: x"}, Case{"", "panic in analyze: worker panicked"}}) {
    EngineScript script;
    script.admissions["AN3"].throws = c.throws;
    Result<RunHandle, std::string> run = start(6, 3, script);
    ASSERT_TRUE(run.ok());
    Drained d = drain(*run);
    run->join();
    EXPECT_EQ(d.finished, 1u);
    std::size_t done = 0;
    std::vector<WorkerEvent::Failed> failed;
    for (const WorkerEvent& e : d.events) {
      if (std::holds_alternative<WorkerEvent::Done>(e.value)) ++done;
      if (const auto* f = std::get_if<WorkerEvent::Failed>(&e.value)) failed.push_back(*f);
    }
    EXPECT_EQ(done, 5u);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], (WorkerEvent::Failed{"AN3", c.reason}));
    std::vector<records::AnalysisResult> results = run->collect_results();
    // The failed admission has a result too, carrying the reason, so the positions of the others
    // do not shift and results[3] is still AN3.
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[3].grouper_error, c.reason);
    EXPECT_TRUE(results[3].grouper_failed);
    EXPECT_FALSE(results[2].grouper_failed);
  }
}

TEST_F(RunPool, AThreadThatCannotStartIsCountedOutByTheSpawner) {
  struct Case {
    const char* name;
    int start_before_failing;
    bool ok;
  };
  for (const Case& c : {Case{"three of ten", 3, true}, Case{"nine of ten", 9, true}, Case{"none", 0, false}}) {
    int started = 0;
    ThreadStarter starter = [&](std::function<void()> body) {
      // The count of started threads stops growing here, so every later attempt fails as well.
      if (started == c.start_before_failing) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++started;
      return std::thread(std::move(body));
    };
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    Result<RunHandle, std::string> run = start(40, 10, {}, cancel, starter);
    ASSERT_EQ(run.ok(), c.ok) << c.name;
    if (!run.ok()) {
      // With no worker at all there is nobody to finish the run, so the start itself fails and
      // sets the caller's cancel flag.
      EXPECT_TRUE(cancel->load()) << c.name;
      EXPECT_NE(run.error().find("could not start an analysis worker"), std::string::npos) << run.error();
      continue;
    }
    EXPECT_EQ(run->workers.size(), static_cast<std::size_t>(c.start_before_failing)) << c.name;
    Drained d = drain(*run);
    run->join();
    // Workers that never started cannot report their own end. If the spawner did not count them
    // out, the last running worker would not know it was last and Finished would be missing.
    EXPECT_EQ(d.finished, 1u) << c.name;
    EXPECT_TRUE(d.finished_last) << c.name;
    EXPECT_EQ(d.events.size(), 41u) << c.name;  // the started workers still take every admission
    EXPECT_EQ(run->collect_results().size(), 40u) << c.name;
  }
}

TEST_F(RunPool, DroppingTheHandleCancelsAndJoinsARunningPool) {
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  {
    // The handle lives only in this block. With 2000 admissions on 4 threads it will normally be
    // dropped while work is left; the destructor must join, since destroying a joinable
    // std::thread ends the program.
    Result<RunHandle, std::string> run = start(2000, 4, {}, cancel);
    ASSERT_TRUE(run.ok());
  }
  EXPECT_TRUE(cancel->load());
}

// Events that can no longer be delivered must not stop a worker. The receiver is destroyed right
// after the start, yet all 100 results are stored.
TEST_F(RunPool, TheRunGoesOnWhenItsReaderIsGone) {
  Result<RunHandle, std::string> run = start(100, 4);
  ASSERT_TRUE(run.ok());
  { Receiver<WorkerEvent> gone = std::move(run->events); }
  run->join();
  EXPECT_EQ(run->collect_results().size(), 100u);
}

}  // namespace
}  // namespace kavrin::analysis
