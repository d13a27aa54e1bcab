// Fixtures of the tests that close, resume, reconcile and recover runs:
// runs reserved on the fake, the requests the fake saw on one route, and
// small changes to stored runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service/fake_service.h"
#include "run_flow_testutil.h"
#include "service/saved_run.h"

namespace kavrin::service::testing {

// A run of these admissions opened and reserved on the fake; none (with a
// test failure) when a step fails.
std::optional<ServiceRun> reserved_run(ServiceFlow& flow, const std::vector<std::string>& ans = {"A1", "A2"});

// The bodies of the requests the fake received for "POST <path>", in order.
std::vector<std::string> bodies_sent(fake_service::FakeService& fake, std::string_view path);
// The number of POSTs to paths ending with "/close".
std::size_t closes_sent(fake_service::FakeService& fake);

// The path of the close of the run recorded in the folder.
std::string close_path(const std::filesystem::path& run_folder);

// Rewrites run.meta's creation time (under the run's lock).
void set_created_at(const std::filesystem::path& run_folder, std::int64_t created_at);

// True when "<key>.ack" of the folder acknowledges the key.
bool acknowledged(const std::filesystem::path& run_folder, std::string_view key);

// Fails the test when the fake's ledger breaks a promise.
void expect_ledger_sound(const fake_service::FakeService& fake);

}  // namespace kavrin::service::testing
