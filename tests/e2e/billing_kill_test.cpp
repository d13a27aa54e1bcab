// A run killed (SIGKILL, by its pid) at a request boundary and taken up
// again: the service must have charged every admission once, closed the
// run once, and the results must be those of a run never interrupted.
// The fixed sample below runs always; KAVRIN_BILLING_ALL=1 runs every
// boundary of the clean run, both when the request arrives and just after
// its reply was written.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "billing_testutil.h"
#include "journal/finalize_store.h"
#include "journal/saved_operations.h"
#include "platform/sha256.h"

namespace kavrin::e2e {
namespace {

using fake_service::LoggedRequest;

// What the interrupted run's journal held accepted when it was killed: the
// job ids of the results it stored and the digests of the finalize bodies
// whose answers it kept.
struct Stored {
  std::set<std::string> jobs;
  std::set<std::string> finalize_bodies;
};

Stored stored_in(const std::filesystem::path& folder) {
  Stored stored;
  if (auto keys = journal::list_saved_requests(folder)) {
    for (const std::string& key : *keys) {
      auto op = journal::read_saved_operation(folder, key);
      if (op && op->result && op->job_id) stored.jobs.insert(*op->job_id);
    }
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("finalize-") || !name.ends_with(".result")) continue;
    const std::string digest = name.substr(9, 64);
    if (journal::read_finalize_result(folder, digest).value_or(std::nullopt)) stored.finalize_bodies.insert(digest);
  }
  return stored;
}

// A take-up never asks again for what the journal holds accepted: no job
// result it stored is downloaded again, no finalize exchange whose answer
// it kept is sent again.
void expect_nothing_asked_twice(const fake_service::FakeService& fake, std::size_t from, const Stored& stored) {
  const auto log = fake.request_log();
  for (std::size_t i = from; i < log.size(); ++i) {
    const LoggedRequest& r = log[i];
    if (is_result(r)) {
      const std::string job = r.path.substr(std::string("/v1/jobs/").size(),
                                            r.path.size() - std::string("/v1/jobs/").size() - std::string("/result").size());
      EXPECT_FALSE(stored.jobs.contains(job)) << "the stored result of " << job << " was downloaded again";
    }
    if (is_finalize(r)) {
      EXPECT_FALSE(stored.finalize_bodies.contains(platform::sha256_hex(r.body)))
          << "a finalize exchange answered before the kill was sent again";
    }
  }
}

// Kills the run at `at`, takes it up and checks the books and results.
void kill_and_take_up(KillAt at) {
  SCOPED_TRACE("request " + std::to_string(at.number) +
               (at.when == KillAt::When::kReceived ? " received" : " replied"));
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  Machine machine;
  machine.use(*fake);
  RunOutcome interrupted = machine.run({"--accept-charges"}, at);
  EXPECT_TRUE(interrupted.killed) << "the run ended before it could be killed (exit " << interrupted.exit_code
                                  << "):\n"
                                  << interrupted.err;
  Stored stored;
  if (interrupted.creation_key) stored = stored_in(machine.journal_dir() / *interrupted.creation_key);
  const std::size_t before = fake->request_log().size();
  RunOutcome last = take_up(machine, *fake, interrupted);
  expect_same_results(last.out, clean_run().results);
  expect_sound_books(*fake, machine);
  expect_nothing_asked_twice(*fake, before, stored);
}

struct Boundary {
  std::string name;
  std::function<bool(const LoggedRequest&)> is;
  KillAt::When when;
};

std::vector<Boundary> sampled_boundaries() {
  std::vector<Boundary> sample;
  const std::vector<std::pair<std::string, std::function<bool(const LoggedRequest&)>>> points{
      {"FirstRequest", [](const LoggedRequest&) { return true; }},
      {"Reservation", is_reservation},
      {"FirstPass", is_pass},
      {"FirstResult", is_result},
      {"Finalize", is_finalize},
      {"Close", is_close}};
  for (const auto& [name, is] : points) {
    sample.push_back({name + "Received", is, KillAt::When::kReceived});
    sample.push_back({name + "Replied", is, KillAt::When::kSent});
  }
  return sample;
}

class BillingKill : public ::testing::TestWithParam<Boundary> {};

TEST_P(BillingKill, TakenUpWithoutASecondCharge) {
  const std::size_t number = first_request(clean_run().log, GetParam().is);
  ASSERT_GT(number, 0u) << "a clean run sends no such request";
  kill_and_take_up(KillAt{number, GetParam().when});
}

INSTANTIATE_TEST_SUITE_P(Sample, BillingKill, ::testing::ValuesIn(sampled_boundaries()),
                         [](const ::testing::TestParamInfo<Boundary>& info) { return info.param.name; });

TEST(BillingKillAll, EveryBoundaryTakenUpWithoutASecondCharge) {
  const char* all = std::getenv("KAVRIN_BILLING_ALL");
  if (all == nullptr || std::string(all) != "1") GTEST_SKIP() << "every boundary: KAVRIN_BILLING_ALL=1 (make test-long)";
  const std::size_t requests = numbered_requests(clean_run().log);
  ASSERT_GT(requests, 0u);
  for (std::size_t k = 1; k <= requests; ++k)
    for (KillAt::When when : {KillAt::When::kReceived, KillAt::When::kSent}) kill_and_take_up(KillAt{k, when});
}

}  // namespace
}  // namespace kavrin::e2e
