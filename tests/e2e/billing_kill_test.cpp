// A run killed (SIGKILL, by its pid) at a request boundary and taken up
// again: the service must have charged every admission once, closed the
// run once, and the results must be those of a run never interrupted.
// The fixed sample below runs always; KAVRIN_BILLING_ALL=1 runs every
// boundary of the clean run, both when the request arrives and just after
// its reply was written.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "billing_testutil.h"

namespace kavrin::e2e {
namespace {

using fake_service::LoggedRequest;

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
  RunOutcome last = take_up(machine, *fake, interrupted);
  expect_same_results(last.out, clean_run().results);
  expect_sound_books(*fake, machine);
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
