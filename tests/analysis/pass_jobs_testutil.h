// Fixtures of the pass-job tests: a remote engine on a run reserved on the
// fake analysis service in process, with a sleep that only moves a
// test clock and records every slice, and job-status builders.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/remote_engine.h"
#include "protocol/job_replies.h"
#include "service/pass_flow_testutil.h"

namespace kavrin::analysis::testing {

// A monotonic clock that only the sleep moves. Every slice is recorded
// with the value of `probe` at that moment (0 without probe). Thread-safe.
class TestTime {
 public:
  struct Slice {
    std::uint64_t ms = 0;
    std::size_t probe = 0;
    friend bool operator==(const Slice&, const Slice&) = default;
  };

  explicit TestTime(std::function<std::size_t()> probe = {});
  // Installs this clock and sleep in `engine`.
  void drive(RemoteEngine& engine) const;
  // This clock and sleep, for a run start.
  PassWaits waits() const;
  std::vector<Slice> slices() const;
  // The milliseconds slept while `probe` had the value `probe_value`.
  std::uint64_t slept_at(std::size_t probe_value) const;
  std::uint64_t slept() const;

 private:
  struct State {
    std::mutex mu;
    std::chrono::steady_clock::time_point now{};
    std::vector<Slice> slices;
    std::function<std::size_t()> probe;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// An engine on `run` of `flow`'s fake with the flow's client.
std::unique_ptr<RemoteEngine> engine_on(service::testing::ServiceFlow& flow, const service::testing::ReservedPassRun& run);

// The status requests of jobs (not of their results) the fake received.
std::size_t status_requests(service::testing::ServiceFlow& flow);
// The POSTs of pass requests whose body carries `operation_key`.
std::size_t pass_posts(service::testing::ServiceFlow& flow, std::string_view operation_key);

// A status of base job `job_id` of `analysis_id` that passes every check:
// running, result pending, one attempt used, no recovery.
protocol::JobStatus pending_status(std::string_view job_id, std::string_view analysis_id,
                                   std::uint64_t poll_after_ms = 0);
// The same job failed (slot failed, result failed).
protocol::JobStatus failed_status(std::string_view job_id, std::string_view analysis_id);

}  // namespace kavrin::analysis::testing
