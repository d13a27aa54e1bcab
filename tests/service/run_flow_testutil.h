// Fixtures of the tests on the road to a reserved run: the fake analysis
// service in process (plain HTTP on loopback), a client on the real
// transport with a recording sleep, a private journal folder, admissions
// that build evidence without a grouper pack, and reply builders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "journal/journal_testutil.h"
#include "protocol/run_replies.h"
#include "records/record.h"
#include "service/quote.h"
#include "service/saved_run.h"
#include "service/service_client.h"
#include "service_testutil.h"

namespace kavrin::service::testing {

class ServiceFlow {
 public:
  explicit ServiceFlow(fake_service::BillingOptions billing = {});

  bool ready() const { return fake_ != nullptr && client_ != nullptr; }
  fake_service::FakeService& fake() { return *fake_; }
  const ServiceClient& client() const { return *client_; }
  const std::filesystem::path& journal_dir() const { return env_.journal_dir(); }
  const SleepLog& sleeps() const { return sleeps_; }

  // quote_selection of `records` (grouped without a pack) with the built-in
  // catalogue.
  Result<QuotedSelection, ServiceError> quote(const std::vector<records::Record>& records);
  // The quote, then open_saved_run; none (with a test failure) when either
  // fails.
  std::optional<ServiceRun> open(const std::vector<records::Record>& records);

  // The paths the fake received, in order ("POST /v1/runs").
  std::vector<std::string> requests() const;
  std::size_t count(std::string_view method_and_path) const;

 private:
  journal::testing::JournalEnv env_;
  std::unique_ptr<fake_service::FakeService> fake_;
  SleepLog sleeps_;
  std::unique_ptr<ServiceClient> client_;
};

// The rule version of runs reserved before the fake's current rules.
inline constexpr std::string_view kOlderRule = "rules-6.3.0";

// A run of `records` reserved on the fake under versions older than its
// current ones (the rule kOlderRule): quoted, its evidence prepared again
// under the older block, journaled and reserved; none (with a test failure)
// when a step fails.
std::optional<ServiceRun> open_outdated(ServiceFlow& flow, const std::vector<records::Record>& records);

// The versions the fake quotes now for the cloud-review block.
records::Versions current_versions(const ServiceFlow& flow);

// Admissions with these ANs that build evidence.
std::vector<records::Record> admissions(const std::vector<std::string>& ans);

// The saved reservation body of a run folder.
journal::ReservationBody saved_body(const std::filesystem::path& run_folder);

// A reservation reply that passes every check for `body` in a billable run:
// one analysis per client reference (analysis n+1 for the nth), each with a
// pack, the lease ending in an hour and the run in seven days.
protocol::ReservedRun sound_reply(const journal::ReservationBody& body);

// The RFC 3339 time `seconds` after `time`.
std::string shifted(std::string_view time, std::int64_t seconds);

}  // namespace kavrin::service::testing
