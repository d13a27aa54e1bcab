// The fake service's stateful side: a small service that bills like the real
// one. It keeps an account with one credit pack, the current equipment
// catalogue (the built-in pin), quotes, runs reserved idempotently by
// creation key, one analysis per client reference with its credit state,
// pass slots with their budgets, jobs that move from queued to running to
// succeeded over successive polls, results computed from the pass's
// evidence, finalize, and lease renewal, resume and close. Every credit
// movement is written to the ledger.
//
// Speaks HTTP through FakeService; here a request is a method, a path and
// body bytes, and a reply a status and a JSON body without `request_id` and
// `server_time` (the HTTP layer adds them).
//
// Not thread-safe: the caller serialises every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service/ledger.h"
#include "protocol/service_enums.h"

namespace kavrin::fake_service {

struct BillingOptions {
  protocol::BillingMode billing_mode = protocol::BillingMode::billable;
  std::int64_t pack_credits = 100;
  std::uint32_t recovery_generation = 1;
  // A new lease, and the longest renewal granted.
  std::chrono::seconds lease{3600};
  std::uint64_t poll_after_ms = 0;
  // The members of the version block that the service chooses.
  std::string config_version = "cfg-2024.1";
  std::string rule_version = "rules-6.3.1";
  std::string policy_version = "policy-1";
};

struct ServiceReply {
  int status = 200;
  std::string body;  // compact JSON
};

using Clock = std::chrono::system_clock;

class BillingService {
 public:
  explicit BillingService(BillingOptions options, Clock::time_point started);
  ~BillingService();
  BillingService(const BillingService&) = delete;
  BillingService& operator=(const BillingService&) = delete;

  // Answers one request at the service time `now`. Unknown paths are 404
  // `not_found`.
  ServiceReply handle(std::string_view method, std::string_view path, std::string_view body, Clock::time_point now);

  // Counts one arrival in the ledger (every request, answered by the
  // billing service or not).
  void count_request(std::string_view path, std::string_view body);

  const Ledger& ledger() const;
  std::uint32_t generation() const;
  // Raises the service's recovery generation: from now on a journaled
  // request written under an older one is refused with `service_restored`.
  void set_generation(std::uint32_t generation);
  // The next `count` jobs accepted end as failed, their slot needing a
  // recovery.
  void fail_next_jobs(std::uint32_t count);
  // Ends the lease of every active run at `now`: the next request about it
  // suspends it.
  void let_leases_lapse(Clock::time_point now);

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace kavrin::fake_service
