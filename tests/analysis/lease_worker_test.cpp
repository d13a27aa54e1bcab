/*
 * Runs lease_worker on its own thread against the fake service while the test plays the analysis
 * workers. Events go in through one channel, and the worker forwards them on a second one, adding
 * its own status lines and a final Finished. Renewals depend on a clock the test moves, and the
 * shared cancel flag is how the worker stops the run. A test calls start, sends events, then calls
 * finish, which ends the input, joins the thread and drains the output. The tests at the end check
 * the status publisher, the renewal body and the finished-work rule without a thread.
 */
#include "analysis/lease_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "journal/control_index.h"
#include "protocol/control_bodies.h"
#include "journal/run_metadata.h"
#include "journal/saved_operations.h"
#include "protocol/control_bodies.h"
#include "records/analysis_result.h"
#include <fmt/format.h>
#include "json/codec.h"
#include "service/run_control.h"
#include "service/run_control_testutil.h"
#include "storage/journal_error.h"

namespace kavrin::analysis {

// Readable event lists in failure messages.
void PrintTo(const WorkerEvent& e, std::ostream* out) {
  // The test library finds this printer through the namespace of WorkerEvent, so it has to stay
  // outside the unnamed namespace below.
  std::visit(
      [out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, WorkerEvent::Done>) *out << "Done(" << v.an << ")";
        if constexpr (std::is_same_v<V, WorkerEvent::Failed>) *out << "Failed(" << v.an << ", " << v.reason << ")";
        if constexpr (std::is_same_v<V, WorkerEvent::Status>) *out << "Status(\"" << v.text << "\")";
        if constexpr (std::is_same_v<V, WorkerEvent::Finished>) *out << "Finished";
      },
      e.value);
}

namespace {

using namespace std::chrono_literals;
using service::testing::acknowledged;
using service::testing::bodies_sent;
using service::testing::close_path;
using service::testing::ServiceFlow;

// The remaining members are zero or empty. Events are compared whole, so a forwarded Done must
// arrive unchanged.
WorkerEvent done(const std::string& an) { return WorkerEvent{WorkerEvent::Done{an, 0, 0.0, std::nullopt, std::nullopt}}; }
WorkerEvent status(std::string_view text) { return WorkerEvent{WorkerEvent::Status{std::string(text)}}; }
WorkerEvent finished() { return WorkerEvent{WorkerEvent::Finished{}}; }

// A monotonic clock that moves only when the test moves it.
class TestClock {
 public:
  // The returned function holds its own share of the counter, so the worker's clock stays valid
  // and follows later advances. The counter is atomic because the worker reads it while the test
  // moves it.
  MonotonicClock fn() const {
    return [now = now_] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now->load())); };
  }
  void advance(std::chrono::nanoseconds by) { now_->fetch_add(by.count()); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_ = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
};

// Counts repaint requests. The count is atomic since the worker thread may raise it while the test
// runs.
class CountingRepaint final : public RepaintHandle {
 public:
  void request_repaint() override { ++count; }
  std::atomic<int> count{0};
};

// Waits (bounded, so a broken worker fails the test instead of hanging it)
// until `done` holds.
template <class Fn>
bool eventually(Fn&& done) {
  // At most 2000 polls of 10 ms, about 20 seconds plus the time the checks take. The call after
  // the loop catches a change made during the last sleep.
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The saved requests of the folder of one kind, in key order.
std::vector<journal::SavedOperation> saved_of_kind(const std::filesystem::path& folder, journal::OperationKind kind) {
  std::vector<journal::SavedOperation> out;
  auto keys = journal::list_saved_requests(folder);
  EXPECT_TRUE(keys.ok());
  // A failed EXPECT continues, so the unreadable list has to be left here before it is
  // dereferenced.
  if (!keys) return out;
  for (const auto& key : *keys) {
    auto op = journal::read_saved_operation(folder, key);
    EXPECT_TRUE(op.ok()) << key;
    if (op && op->request.kind == kind) out.push_back(*op);
  }
  return out;
}

// A lease worker on a run of A1 and A2 reserved on the fake, with a 1 s
// renewal interval on a clock the test moves; the test plays the workers.
class LeaseWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(flow_.ready());
    auto run = service::testing::reserved_run(flow_);
    ASSERT_TRUE(run);
    run_.emplace(std::move(*run));
    renew_path_ = close_path(folder());
    // The renewal path is the close path with its last five letters, "close", replaced by "renew".
    // It names one run, so a test that reserves another run and counts renewals has to derive it
    // again.
    renew_path_.replace(renew_path_.size() - 5, 5, "renew");
  }
  void TearDown() override {
    // Dropping the sender ends the worker's input, so the join can return even when a test stopped
    // early. Destroying a thread that is still joinable would end the whole test program.
    workers_ = Sender<WorkerEvent>();
    if (thread_.joinable()) thread_.join();
  }

  const std::filesystem::path& folder() const { return run_->journal.folder; }

  void start(bool work_finished = true) {
    auto [worker_sink, worker_events] = make_channel<WorkerEvent>();
    auto [sink, events] = make_channel<WorkerEvent>();
    // Both channel ends are replaced on each start, so a test that loops over several runs reads
    // no events left over from the one before.
    workers_ = std::move(worker_sink);
    events_ = std::move(events);
    // The worker takes the journal, client and cancel flag as they are now. A test that needs
    // another run or a fresh flag has to set it before calling start.
    LeaseWorkerContext context{std::move(sink),  std::move(worker_events),
                               run_->journal,    run_->client,
                               1s,               cancel_,
                               [work_finished] { return work_finished; },
                               repaint_,         clock_.fn()};
    thread_ = std::thread(lease_worker, std::move(context));
  }

  // Ends the workers' side with their Finished and waits for the lease
  // worker; every event it sent, in order.
  std::vector<WorkerEvent> finish() {
    // The order matters: Finished goes out while the sender still lives, dropping the sender
    // closes the input, and the join lets the worker release its sink. Only then does the reading
    // loop below see a closed channel and end.
    workers_.send(finished());
    workers_ = Sender<WorkerEvent>();
    thread_.join();
    std::vector<WorkerEvent> out;
    while (auto e = events_.recv()) out.push_back(std::move(*e));
    return out;
  }

  std::size_t renewals() { return bodies_sent(flow_.fake(), renew_path_).size(); }
  std::size_t closes() { return bodies_sent(flow_.fake(), close_path(folder())).size(); }

  // Moves the clock a second at a time until `n` renewals have arrived.
  bool renewed(std::size_t n) {
    // The count is checked before the clock moves, so time stops advancing once enough renewals
    // have arrived. Each step equals the 1 s interval.
    return eventually([&] {
      if (renewals() >= n) return true;
      clock_.advance(1s);
      return false;
    });
  }

  ServiceFlow flow_;
  std::optional<service::ServiceRun> run_;
  std::string renew_path_;
  TestClock clock_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CountingRepaint> repaint_ = std::make_shared<CountingRepaint>();
  Sender<WorkerEvent> workers_;
  Receiver<WorkerEvent> events_;
  std::thread thread_;
};

TEST_F(LeaseWorker, RenewalsCarryANewKeyAndAskForADay) {
  start();
  workers_.send(done("A1"));
  // A2 is still open here, so these renewals happen in the middle of the run, between two
  // forwarded results.
  ASSERT_TRUE(renewed(2));
  workers_.send(done("A2"));
  auto events = finish();

  std::set<std::string> keys;
  for (const auto& body : bodies_sent(flow_.fake(), renew_path_)) {
    auto read = json::from_text<RenewBody>(body);
    ASSERT_TRUE(read.ok()) << body;
    // 86400 seconds is 24 × 60 × 60, a full day, independent of the 1 s renewal interval used by
    // the test.
    EXPECT_EQ(read->requested_lease_seconds, 86400u);
    EXPECT_EQ(read->recovery_generation, 1u);
    EXPECT_TRUE(acknowledged(folder(), read->operation_key));
    // Inserting into the set fails on a repeated key, so a renewal sent twice under one key is
    // caught.
    EXPECT_TRUE(keys.insert(read->operation_key).second) << "key sent twice: " << read->operation_key;
  }
  // The number of saved renewals equals the number of distinct keys sent, so none was journaled
  // without being sent.
  EXPECT_EQ(saved_of_kind(folder(), journal::OperationKind::Renew).size(), keys.size());
  EXPECT_EQ(events, (std::vector<WorkerEvent>{done("A1"), done("A2"), finished()}));
  EXPECT_FALSE(cancel_->load());
  EXPECT_EQ(closes(), 1u);
}

// The run ends inside the first interval: no renewal, the close at once
// (whether the workers say Finished or simply all go away), and the
// service's "completed" clears a line that was never shown, so none is sent.
TEST_F(LeaseWorker, ARunThatEndsInsideTheIntervalIsClosedAtOnceAndNeverRenewed) {
  for (bool say_finished : {true, false}) {
    SCOPED_TRACE(say_finished ? "Finished" : "senders gone");
    auto run = service::testing::reserved_run(flow_);
    ASSERT_TRUE(run);
    run_.emplace(std::move(*run));
    start();
    workers_.send(done("A1"));
    // Here the input ends without a Finished. The worker still has to close the run and add the
    // Finished itself, as the expected events show.
    if (!say_finished) {
      workers_ = Sender<WorkerEvent>();
      thread_.join();
    }
    // finish() would join a second time, so the branch without Finished drains the events itself
    // after its own join.
    auto events = say_finished ? finish() : [&] {
      std::vector<WorkerEvent> out;
      while (auto e = events_.recv()) out.push_back(std::move(*e));
      return out;
    }();
    EXPECT_EQ(events, (std::vector<WorkerEvent>{done("A1"), finished()}));
    EXPECT_EQ(renewals(), 0u);
    auto saved = saved_of_kind(folder(), journal::OperationKind::Close);
    ASSERT_EQ(saved.size(), 1u);
    auto body = json::from_text<protocol::CloseBody>(saved[0].request.body);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(body->mode, protocol::CloseMode::complete);
    EXPECT_TRUE(acknowledged(folder(), saved[0].request.operation_key));
    EXPECT_EQ(closes(), 1u);
  }
  service::testing::expect_ledger_sound(flow_.fake());
}

struct RenewalFailure {
  const char* name;
  std::vector<fake_service::ScriptedReply> replies;
  std::string line;
};

TEST_F(LeaseWorker, AFailedRenewalStopsTheRunWithoutAClose) {
  fake_service::ScriptedReply cut = fake_service::ScriptedReply::json(200, "{\"run_id\":\"x\"}");
  // The cut reply plays the failed connection. Three are queued in that case because the worker
  // tries three times before it gives up.
  cut.drop_after = 0;
  const std::vector<RenewalFailure> cases = {
      {"lease_expired",
       {fake_service::ScriptedReply::error(409, "lease_expired")},
       "หยุดงานแล้ว เพราะต่อเวลางานไม่ได้ (เซิร์ฟเวอร์ปฏิเสธคำขอ (LeaseExpired)) กด วิเคราะห์ต่อ เพื่อทำต่อ"},
      {"unreachable",
       {cut, cut, cut},
       "หยุดงานแล้ว เพราะต่อเวลางานไม่ได้ (เชื่อมต่อเซิร์ฟเวอร์ไม่ได้) กด วิเคราะห์ต่อ เพื่อทำต่อ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = service::testing::reserved_run(flow_);
    ASSERT_TRUE(run);
    run_.emplace(std::move(*run));
    renew_path_ = close_path(folder());
    renew_path_.replace(renew_path_.size() - 5, 5, "renew");
    // The previous case left its flag set, and a worker that starts cancelled would not renew at
    // all. The new flag has to be in place before start.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    for (const auto& r : c.replies) flow_.fake().script("POST", "/v1/runs/*/renew", r);

    start();
    // The clock moves on until a renewal falls due and fails. The cancel flag is the sign that the
    // worker has given up.
    ASSERT_TRUE(eventually([&] {
      clock_.advance(1s);
      return cancel_->load();
    }));
    // Given up: however much time passes, no further renewal.
    const std::size_t tried = renewals();
    clock_.advance(10s);
    workers_.send(done("A1"));
    auto events = finish();

    // The failure line comes first, and a result that arrives after the stop is still forwarded,
    // so finished work is not lost to the reader.
    EXPECT_EQ(events, (std::vector<WorkerEvent>{status(c.line), done("A1"), finished()}));
    EXPECT_EQ(renewals(), tried);
    EXPECT_EQ(closes(), 0u);
    EXPECT_TRUE(saved_of_kind(folder(), journal::OperationKind::Close).empty());
    // No scripted reply is left over: the refusal was met once and not retried, while the broken
    // connection took all three attempts.
    EXPECT_EQ(flow_.fake().pending_replies("POST", "/v1/runs/*/renew"), 0u);
  }
}

// One answer to the close, the status lines it must produce, and whether the journal then holds an
// acknowledgement.
struct CloseOutcome {
  const char* name;
  // Made once the case's own run is reserved: a reply names that run.
  std::function<std::vector<fake_service::ScriptedReply>()> replies;
  std::vector<std::string> lines;
  bool acknowledged;
};

TEST_F(LeaseWorker, TheCloseOutcomeSelectsTheStatusLine) {
  // Reads the run id when called, not when the table is built, because each case reserves a new
  // run and the reply has to name it.
  auto closing = [&](std::string_view state) {
    auto meta = journal::read_run_metadata(folder());
    return fake_service::ScriptedReply::json(
        200, fmt::format(R"({{"run_id":"{}","state":"{}","in_flight_attempts":0,"released_credits":null,)"
                         R"("idempotent_replay":false}})",
                         *meta->run_id, state));
  };
  auto busy = fake_service::ScriptedReply::error(503, "upstream_unavailable");
  // A "closing" answer counts as acknowledged even though credits are still being returned. After
  // three 503 replies or a restored service the close stays unacknowledged, and the status line
  // differs.
  const std::vector<CloseOutcome> cases = {
      {"closing", [&] { return std::vector{closing("closing")}; }, {"กำลังคืนเครดิตที่ไม่ได้ใช้"}, true},
      {"503 three times",
       [&] { return std::vector{busy, busy, busy}; },
       {"คืนเครดิตที่ไม่ได้ใช้ยังไม่สำเร็จ (เซิร์ฟเวอร์ปฏิเสธคำขอ (UpstreamUnavailable)) โปรแกรมจะลองใหม่เอง"},
       false},
      {"service restored",
       [] { return std::vector{fake_service::ScriptedReply::error(409, "service_restored")}; },
       {"เซิร์ฟเวอร์ถูกกู้คืนแล้ว งานที่บันทึกไว้จะไม่ถูกส่งซ้ำ"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = service::testing::reserved_run(flow_);
    ASSERT_TRUE(run);
    run_.emplace(std::move(*run));
    for (const auto& r : c.replies()) flow_.fake().script("POST", "/v1/runs/*/close", r);
    start();
    auto events = finish();

    std::vector<WorkerEvent> expected;
    for (const auto& line : c.lines) expected.push_back(status(line));
    expected.push_back(finished());
    EXPECT_EQ(events, expected);
    auto saved = saved_of_kind(folder(), journal::OperationKind::Close);
    // Exactly one close request is saved whatever the answer, so a retry goes out under the saved
    // key and does not create a second one.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(acknowledged(folder(), saved[0].request.operation_key), c.acknowledged);
  }
}

// Runs that must not be closed: each still ends with one Finished, after
// the line its state calls for.
struct NoClose {
  const char* name;
  bool cancel;
  std::optional<journal::HaltReason> halt;
  bool work_finished;
  std::vector<std::string> lines;
};

TEST_F(LeaseWorker, ACancelledHaltedOrUnfinishedRunIsNotClosed) {
  // A cancelled run and one with an admission lacking a result end without a line. Reasons 1 and 0
  // both give the restored text, with or without a generation, and reason 2 gives the text about
  // an older journal.
  const std::vector<NoClose> cases = {
      {"cancelled", true, std::nullopt, true, {}},
      {"restored", false, journal::HaltReason{1, 7}, true, {std::string(kLeaseHaltRestoredText)}},
      {"restored without generation", false, journal::HaltReason{0, 0}, true, {std::string(kLeaseHaltRestoredText)}},
      {"predates the server", false, journal::HaltReason{2, 0}, true, {std::string(kLeaseHaltPredatesText)}},
      {"an admission without a result", false, std::nullopt, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = service::testing::reserved_run(flow_);
    ASSERT_TRUE(run);
    run_.emplace(std::move(*run));
    renew_path_ = close_path(folder());
    renew_path_.replace(renew_path_.size() - 5, 5, "renew");
    cancel_ = std::make_shared<std::atomic<bool>>(c.cancel);
    // The halt is recorded before the worker starts, so its first cycle already sees it and no
    // renewal can slip in ahead.
    if (c.halt) run_->journal.halt->record(c.halt->reason, c.halt->detail);
    start(c.work_finished);
    // Well past the renewal time: neither a cancelled nor a halted run is
    // renewed. The halt line is published every cycle but sent once.
    clock_.advance(5s);
    // This sleep is in real time: the worker needs several waits to go round, and a line repeated
    // per cycle would then show up in the events.
    std::this_thread::sleep_for(3 * kLeaseWorkerWait);
    auto events = finish();

    std::vector<WorkerEvent> expected;
    for (const auto& line : c.lines) expected.push_back(status(line));
    expected.push_back(finished());
    EXPECT_EQ(events, expected);
    EXPECT_EQ(closes(), 0u);
    EXPECT_TRUE(saved_of_kind(folder(), journal::OperationKind::Close).empty());
    // The unfinished run is left out of this check because it is neither cancelled nor halted, so
    // it may renew once the clock has moved 5 s.
    if (c.cancel || c.halt) {
      EXPECT_EQ(renewals(), 0u);
    }
  }
}

// A run whose close was answered before its analysis went on (a close of
// an earlier process sent again) has ended: its finished work sends no
// second close under a new key.
TEST_F(LeaseWorker, ARunClosedAlreadyIsNotClosedAgain) {
  auto earlier = service::prepare_close_request(folder(), /*cancel=*/false);
  ASSERT_TRUE(earlier.ok());
  // This close is sent and answered before the worker exists. It is the one request counted at the
  // end, and its key is the only one saved.
  ASSERT_TRUE(service::send_close(run_->client, run_->journal, earlier->request.operation_key).ok());
  start();
  workers_.send(done("A1"));
  workers_.send(done("A2"));
  auto events = finish();

  EXPECT_EQ(events, (std::vector<WorkerEvent>{done("A1"), done("A2"), finished()}));
  EXPECT_EQ(closes(), 1u);
  auto saved = saved_of_kind(folder(), journal::OperationKind::Close);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].request.operation_key, earlier->request.operation_key);
}

// Each pass checked only its own admission's evidence: damage to the
// store found when the work is done leaves the run unclosed and stopped,
// with the failed-close line of the journal's damage.
TEST_F(LeaseWorker, ADamagedEvidenceStoreFoundBeforeTheCloseLeavesTheRunOpen) {
  // Looks up the evidence store by its name pattern, since the full file name is not known to the
  // test.
  std::filesystem::path evidence_file;
  for (const auto& e : std::filesystem::directory_iterator(folder())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("evidence-") && name.ends_with(".json")) evidence_file = e.path();
  }
  ASSERT_FALSE(evidence_file.empty());
  start();
  workers_.send(done("A1"));
  workers_.send(done("A2"));
  {
    std::fstream f(evidence_file, std::ios::in | std::ios::out | std::ios::binary);
    // The last byte is read, and the position is set again before writing, because a file stream
    // needs a seek between a read and a write. Flipping one bit keeps the file's length, so only a
    // check of the content can notice it. The stream closes with the block, before Finished is
    // sent.
    f.seekg(-1, std::ios::end);
    const char last = static_cast<char>(f.get());
    f.seekp(-1, std::ios::end);
    f.put(static_cast<char>(last ^ 0x01));
  }
  auto events = finish();

  const std::string line =
      fmt::format(fmt::runtime(kLeaseCloseFailedText), storage::journal_error_text(storage::JournalError::Damaged));
  EXPECT_EQ(events, (std::vector<WorkerEvent>{done("A1"), done("A2"), status(line), finished()}));
  // The damage cancels the run, and the checks below show that the close was neither sent nor
  // saved.
  EXPECT_TRUE(cancel_->load());
  EXPECT_EQ(closes(), 0u);
  EXPECT_TRUE(saved_of_kind(folder(), journal::OperationKind::Close).empty());
}

TEST_F(LeaseWorker, AGoneReaderCancelsTheRun) {
  start();
  // Replacing the receiver destroys the old one, so forwarding the next event fails. That failure
  // has to cancel the run, since nobody is left to read its results.
  events_ = Receiver<WorkerEvent>();
  workers_.send(done("A1"));
  EXPECT_TRUE(eventually([&] { return cancel_->load(); }));
  workers_ = Sender<WorkerEvent>();
  thread_.join();
  EXPECT_EQ(closes(), 0u);
}

TEST(PublishLeaseStatus, SendsALineOnlyWhenItChanges) {
  auto [sink, events] = make_channel<WorkerEvent>();
  auto repaint = std::make_shared<CountingRepaint>();
  std::string last;
  // `last` starts empty, so the first empty text sends nothing. Then "a" goes out, its repeat does
  // not, "b" goes out, and the next empty text is sent once to clear the line. That makes three
  // events and three repaints.
  for (std::string_view text : {"", "a", "a", "b", "", ""}) publish_lease_status(last, sink, repaint, text);
  // Dropping the last sender lets the reading loop end after the queued events.
  sink = Sender<WorkerEvent>();
  std::vector<WorkerEvent> got;
  while (auto e = events.recv()) got.push_back(*e);
  EXPECT_EQ(got, (std::vector<WorkerEvent>{status("a"), status("b"), status("")}));
  EXPECT_EQ(last, "");
  EXPECT_EQ(repaint->count.load(), 3);
}

// The renewal body is read back strictly.
TEST(RenewBodyReading, RefusesAnythingButTheThreeMembers) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The array form is accepted when it gives the three values in member order. A missing, unknown
  // or repeated member and text after the value are each refused.
  const Case cases[] = {
      {R"({"operation_key":"k","requested_lease_seconds":86400,"recovery_generation":1})", true},
      {R"(["k",86400,1])", true},
      {R"({"operation_key":"k","requested_lease_seconds":86400})", false},
      {R"({"operation_key":"k","requested_lease_seconds":86400,"recovery_generation":1,"x":1})", false},
      {R"({"operation_key":"k","operation_key":"k","requested_lease_seconds":86400,"recovery_generation":1})", false},
      {R"({"operation_key":"k","requested_lease_seconds":86400,"recovery_generation":1} x)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::from_text<RenewBody>(c.text).ok(), c.ok) << c.text;
  // The written form has no spaces and keeps the member order, so equal bodies give equal bytes.
  EXPECT_EQ(json::to_compact(RenewBody{"idk_x", 86400, 3}),
            R"({"operation_key":"idk_x","requested_lease_seconds":86400,"recovery_generation":3})");
}

// A result reduced to the two values the finished-work rule compares: the admission and its count
// of failed passes.
records::AnalysisResult result_of(const std::string& an, std::uint32_t failed_passes) {
  records::AnalysisResult r;
  r.record.an = an;
  r.llm_failed_passes = failed_passes;
  return r;
}

// Work is finished when every slot holds a result and the engine's passes
// settle for the failed passes the results of the run count.
TEST(RunWorkFinished, NeedsEverySlotAndSettledPasses) {
  ServiceFlow flow;
  ASSERT_TRUE(flow.ready());
  RemoteEngine engine(flow.client());
  engine.cases["A1"] = RunCase{};
  engine.cases["A2"] = RunCase{};
  // A failed pass of A1 with no recovery left and nothing debited, so the outcome depends on
  // whether a result of the run counts it.
  PassProgress failed;
  failed.an = "A1";
  failed.operation_key = "idk_x";
  failed.status = PassStatus::Failed;
  failed.recoveries_remaining = 0;
  failed.debited = false;
  struct Case {
    const char* name;
    std::vector<std::optional<records::AnalysisResult>> slots;
    bool failed_pass;
    bool finished;
  };
  // With the failed pass of A1 present, a count of 1 in A1's result settles it and a count of 0
  // leaves the run unfinished. A count of 1 under Z9 does not help, because Z9 is not among the
  // engine's cases.
  const std::vector<Case> cases = {
      {"a slot without a result", {result_of("A1", 0), std::nullopt}, false, false},
      {"every result, no pass open", {result_of("A1", 0), result_of("A2", 0)}, false, true},
      {"a failed pass counted by its result", {result_of("A1", 1), result_of("A2", 0)}, true, true},
      {"a failed pass no result counts", {result_of("A1", 0), result_of("A2", 0)}, true, false},
      {"failures of an admission outside the run", {result_of("A1", 0), result_of("Z9", 1)}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own engine with the same two admissions, so a failed pass added for one
    // case does not carry over to the next.
    RemoteEngine e(flow.client());
    e.cases = engine.cases;
    if (c.failed_pass) upsert_pass_progress(e, failed);
    ResultSlots slots;
    slots.slots = c.slots;
    EXPECT_EQ(run_work_finished(slots, e), c.finished);
  }
}

}  // namespace
}  // namespace kavrin::analysis
