// Fixtures of the review-pass tests: a run reserved on the fake service in
// process, its first admission's analysis and committed evidence, and the
// steps that take a journaled pass to a finished job.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "journal/saved_request.h"
#include "protocol/request_bodies.h"
#include "run_flow_testutil.h"

namespace kavrin::service::testing {

struct ReservedPassRun {
  ServiceRun run;
  std::string analysis_id;  // of admission A1
  std::string evidence;     // A1's committed canonical evidence
  const std::filesystem::path& folder() const { return run.journal.folder; }
};

// Admissions A1 and A2 quoted, journaled and reserved on `flow`'s fake;
// none (with a test failure) when any step fails.
std::optional<ReservedPassRun> reserved_pass_run(ServiceFlow& flow);

// A proposal of A1's committed evidence.
protocol::PassPayload proposal_of(const ReservedPassRun& r);

// A proposal pass of A1 on base slot `index` journaled, sent, accepted (its
// job recorded) and polled until its result is available; its operation
// key, or "" (with a test failure).
std::string finished_pass(ServiceFlow& flow, const ReservedPassRun& r, std::uint32_t index = 0);

// A fixture of tests on one reserved run of the fake in process.
class ReservedPassRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(flow_.ready());
    auto r = reserved_pass_run(flow_);
    ASSERT_TRUE(r);
    run_.emplace(std::move(r).value());
  }
  const std::filesystem::path& folder() const { return run_->folder(); }

  ServiceFlow flow_;
  std::optional<ReservedPassRun> run_;
};

// "Journal Mismatch", "Malformed", "ok": an outcome in a form tables compare.
std::string outcome_name(const ServiceError& e);
template <class T>
std::string outcome_name(const Result<T, ServiceError>& r) {
  return r.ok() ? "ok" : outcome_name(r.error());
}

}  // namespace kavrin::service::testing
