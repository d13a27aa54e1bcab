/*
 * Runs a client against a fake service over HTTP and takes records through the steps of a run:
 * quote, open in the journal, reserve. The constructor starts the fake first, since the client
 * needs its address. Each step takes over the result of the one before and reports its own
 * failure, so callers only have to stop on an empty result. The remaining helpers read back what
 * was requested or saved, or build replies that fit a saved reservation.
 */
#include "run_flow_testutil.h"

#include <gtest/gtest.h>

#include <utility>

#include "equipment/embedded_catalog.h"
#include "journal/evidence_store_testutil.h"
#include "journal/run_metadata.h"
#include "journal/saved_operations.h"
#include "journal/timestamp.h"
#include "evidence/version_tuples.h"
#include "service/curl_transport.h"
#include "service/reservation.h"

namespace kavrin::service::testing {

// A constructor cannot return an error, so a failure is reported and leaves the client unset.
// Tests therefore assert ready() before they use the flow.
ServiceFlow::ServiceFlow(fake_service::BillingOptions billing) {
  fake_service::Options options;
  options.transport = fake_service::Transport::kHttp;
  options.billing = std::move(billing);
  auto fake = fake_service::FakeService::start(std::move(options));
  if (!fake) {
    ADD_FAILURE() << "fake service: " << fake.error();
    return;
  }
  fake_ = std::move(fake).value();
  auto c = create_test_client(credentials(fake_->base_url()), {"", std::chrono::milliseconds(10'000), sleeps_.fn()});
  if (!c) {
    ADD_FAILURE() << "client: " << describe_service_error(c.error());
    return;
  }
  client_ = std::make_unique<ServiceClient>(std::move(c).value());
}

// Dereferences the client without a check, so the constructor must have succeeded.
Result<QuotedSelection, ServiceError> ServiceFlow::quote(const std::vector<records::Record>& records) {
  return quote_selection(*client_, records, journal::testing::valid_grouping(), journal::testing::ladder_codes(),
                         equipment::embedded_catalog_pin());
}

std::optional<ServiceRun> ServiceFlow::open(const std::vector<records::Record>& records) {
  auto selection = quote(records);
  if (!selection) {
    ADD_FAILURE() << "quote: " << describe_service_error(selection.error());
    return std::nullopt;
  }
  // The selection is moved into the run and must not be used after this call.
  auto run = open_saved_run(std::move(selection).value(), journal_dir());
  if (!run) {
    ADD_FAILURE() << "open: " << describe_service_error(run.error());
    return std::nullopt;
  }
  return std::move(run).value();
}

// Makes a reserved run whose rule version is older than the one the service quoted. Unlike open,
// it also reserves the run.
std::optional<ServiceRun> open_outdated(ServiceFlow& flow, const std::vector<records::Record>& records) {
  auto selection = flow.quote(records);
  if (!selection) {
    ADD_FAILURE() << "quote: " << describe_service_error(selection.error());
    return std::nullopt;
  }
  // Changed before the evidence is prepared, because the evidence is built from these versions and
  // has to agree with the quote it is opened with.
  selection->quote.versions.rule = std::string(kOlderRule);
  auto evidence = journal::prepare_case_evidence(records, journal::testing::valid_grouping(),
                                                 journal::testing::ladder_codes(), selection->quote.versions,
                                                 std::nullopt);
  if (!evidence) {
    ADD_FAILURE() << "evidence: " << storage::journal_error_name(evidence.error());
    return std::nullopt;
  }
  selection->evidence = std::move(evidence).value();
  auto run = open_saved_run(std::move(selection).value(), flow.journal_dir());
  if (!run) {
    ADD_FAILURE() << "open: " << describe_service_error(run.error());
    return std::nullopt;
  }
  auto reserved = reserve_run(run->client, run->journal);
  if (!reserved) {
    ADD_FAILURE() << "reserve: " << describe_service_error(reserved.error());
    return std::nullopt;
  }
  return std::move(run).value();
}

records::Versions current_versions(const ServiceFlow& flow) {
  auto quote = request_quote(flow.client(), 1, evidence::cloud_review());
  EXPECT_TRUE(quote.ok());
  // The expectation above does not end the function, so a failed quote yields empty versions
  // rather than a read of a missing value.
  return quote ? quote->versions : records::Versions{};
}

std::vector<std::string> ServiceFlow::requests() const {
  std::vector<std::string> out;
  for (const auto& r : fake_->request_log()) out.push_back(r.method + " " + r.path);
  return out;
}

std::size_t ServiceFlow::count(std::string_view method_and_path) const {
  std::size_t n = 0;
  // Matches the full "METHOD path" text: counting "GET /v1/runs/x" does not include "GET
  // /v1/runs/x/close".
  for (const auto& r : requests()) n += r == method_and_path ? 1 : 0;
  return n;
}

std::vector<records::Record> admissions(const std::vector<std::string>& ans) {
  std::vector<records::Record> out;
  for (const auto& an : ans) out.push_back(journal::testing::admission(an));
  return out;
}

// The creation key in run.meta leads to the saved reservation request. Each step that fails is
// reported and returns an empty body, so the next one never reads a missing result.
journal::ReservationBody saved_body(const std::filesystem::path& run_folder) {
  auto meta = journal::read_run_metadata(run_folder);
  EXPECT_TRUE(meta.ok());
  if (!meta) return {};
  auto saved = journal::read_saved_operation(run_folder, meta->creation_key);
  EXPECT_TRUE(saved.ok());
  if (!saved) return {};
  auto body = journal::ReservationBody::deserialize(saved->request.body);
  EXPECT_TRUE(body.ok());
  return body ? *body : journal::ReservationBody{};
}

// Builds the reply from the saved body, so that versions, references and credit count agree with
// what was asked. Tests can then spoil a single member.
protocol::ReservedRun sound_reply(const journal::ReservationBody& body) {
  using journal::testing::id;
  protocol::ReservedRun r;
  r.run_id = id("run_", 1);
  r.state = protocol::RunState::active;
  r.billing_mode = protocol::BillingMode::billable;
  r.complimentary = false;
  // Cut to whole seconds, so both ends are offset from the same exact second.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  r.lease_until = fake_service::rfc3339(now + std::chrono::hours(1));
  r.absolute_until = fake_service::rfc3339(now + std::chrono::seconds(protocol::kRunLifetimeSeconds));
  r.versions = body.versions;
  r.policy_version = body.versions.policy;
  r.reserved_credits = static_cast<std::int64_t>(body.client_refs.size());
  // Numbers the analyses in the order of the references: the first gets anl_ 1, the second anl_ 2.
  std::uint64_t n = 1;
  for (const auto& ref : body.client_refs) {
    r.analyses.push_back(protocol::ReservedAnalysis{ref, id("anl_", n++), protocol::CreditState::reserved,
                                                    id("pak_", 1)});
  }
  return r;
}

// Moving "2026-12-23T21:00:00Z" by 1 gives the instant 21:00:01 UTC. An unreadable time fails the
// test and counts from the epoch, and an offset in the input is not kept, since only the instant
// is passed on.
std::string shifted(std::string_view time, std::int64_t seconds) {
  auto at = journal::parse_timestamp_seconds(time);
  EXPECT_TRUE(at.has_value()) << time;
  return fake_service::rfc3339(std::chrono::system_clock::time_point(std::chrono::seconds(at.value_or(0) + seconds)));
}

}  // namespace kavrin::service::testing
