/*
 * Replaces real waiting by a simulated clock and counts what the fake service received. The clock
 * and sleep functions handed to an engine share one state with the TestTime object, so each sleep
 * moves the time and leaves a slice that the sums read back later. The request counters work on
 * the fake's log, and one of them can serve as the probe that ties a slice to the number of polls
 * made. The status builders supply consistent replies for tests to alter.
 */
#include "pass_jobs_testutil.h"

#include <utility>

namespace kavrin::analysis::testing {

TestTime::TestTime(std::function<std::size_t()> probe) { state_->probe = std::move(probe); }

void TestTime::drive(RemoteEngine& engine) const {
  PassWaits w = waits();
  engine.clock = std::move(w.clock);
  engine.sleep = std::move(w.sleep);
}

PassWaits TestTime::waits() const {
  // The functions hold the state by shared pointer, so they stay valid even after the TestTime
  // object is gone.
  std::shared_ptr<State> s = state_;
  PassWaits w;
  w.clock = [s] {
    std::lock_guard lock(s->mu);
    return s->now;
  };
  w.sleep = [s](std::chrono::nanoseconds d) {
    // The probe runs before the lock is taken: it is foreign code, and one that read this clock or
    // its slices would otherwise block on the mutex already held.
    std::size_t probe = s->probe ? s->probe() : 0;
    std::lock_guard lock(s->mu);
    s->now += d;
    s->slices.push_back(Slice{static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()),
                              probe});
  };
  return w;
}

std::vector<TestTime::Slice> TestTime::slices() const {
  std::lock_guard lock(state_->mu);
  return state_->slices;
}

std::uint64_t TestTime::slept_at(std::size_t probe_value) const {
  std::uint64_t ms = 0;
  for (const Slice& s : slices()) ms += s.probe == probe_value ? s.ms : 0;
  return ms;
}

std::uint64_t TestTime::slept() const {
  std::uint64_t ms = 0;
  for (const Slice& s : slices()) ms += s.ms;
  return ms;
}

std::unique_ptr<RemoteEngine> engine_on(service::testing::ServiceFlow& flow,
                                        const service::testing::ReservedPassRun& run) {
  auto engine = std::make_unique<RemoteEngine>(flow.client());
  engine->journal = run.run.journal;
  return engine;
}

std::size_t status_requests(service::testing::ServiceFlow& flow) {
  std::size_t n = 0;
  for (const auto& r : flow.fake().request_log()) {
    // The download of a result lies under the same prefix, so it has to be excluded by its ending.
    const bool job = r.path.starts_with("/v1/jobs/") && !r.path.ends_with("/result");
    n += r.method == "GET" && job ? 1 : 0;
  }
  return n;
}

std::size_t pass_posts(service::testing::ServiceFlow& flow, std::string_view operation_key) {
  std::size_t n = 0;
  for (const auto& r : flow.fake().request_log()) {
    const bool pass = r.path.starts_with("/v1/analyses/") && r.path.ends_with("/passes");
    n += r.method == "POST" && pass && r.body.find(operation_key) != std::string::npos ? 1 : 0;
  }
  return n;
}

protocol::JobStatus pending_status(std::string_view job_id, std::string_view analysis_id,
                                   std::uint64_t poll_after_ms) {
  protocol::JobStatus st;
  st.job_id = std::string(job_id);
  st.analysis_id = std::string(analysis_id);
  st.slot = protocol::Slot{protocol::SlotKind::base, 0};
  st.generation = 0;
  st.job_state = protocol::JobState::running;
  st.slot_state = protocol::SlotState::running;
  st.analysis_state = protocol::CreditState::reserved;
  st.billing_mode = protocol::BillingMode::billable;
  st.refund_state = protocol::RefundState::none;
  st.debited = false;
  st.result_state = protocol::ResultState::pending;
  // Used and remaining belong together: 1 and 23 attempts, 0 and 2 recoveries. Changing one alone
  // breaks the sum.
  st.attempts_used = 1;
  st.attempts_remaining = 23;
  st.recoveries_used = 0;
  st.recoveries_remaining = 2;
  st.poll_after_ms = poll_after_ms;
  return st;
}

protocol::JobStatus failed_status(std::string_view job_id, std::string_view analysis_id) {
  protocol::JobStatus st = pending_status(job_id, analysis_id);
  st.job_state = protocol::JobState::failed;
  st.slot_state = protocol::SlotState::failed;
  st.result_state = protocol::ResultState::failed;
  return st;
}

}  // namespace kavrin::analysis::testing
