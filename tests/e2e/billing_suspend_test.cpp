// Runs that the service suspends because their lease lapsed, and one run
// taken up by two processes at once: each ends with a line that says what
// happened and what to do, exit 4, and the books stay clean.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "billing_testutil.h"

namespace kavrin::e2e {
namespace {

using fake_service::Arrival;
using fake_service::FakeService;
using fake_service::LoggedRequest;
using fake_service::RequestHooks;

std::size_t passes_of(const FakeService& fake) {
  std::size_t n = 0;
  for (const auto& r : fake.request_log()) n += is_pass(r) ? 1 : 0;
  return n;
}

std::string suspended_line(const std::string& key) {
  return "service: run " + key +
         " is suspended: its lease lapsed, and the service released the credits it had not debited; continue it "
         "with --resume-run " +
         key + " --resume-released --accept-charges";
}

// The lease lapses at the arrival of the `nth` pass request of the run.
void lapse_at_pass(FakeService& fake, std::size_t nth) {
  auto seen = std::make_shared<std::atomic<std::size_t>>(0);
  FakeService* service = &fake;
  fake.set_request_hooks(RequestHooks{[service, seen, nth](std::size_t, const LoggedRequest& r) {
                                        if (is_pass(r) && ++*seen == nth) service->let_leases_lapse();
                                        return Arrival::kServe;
                                      },
                                      {}});
}

// The lease lapses before the admission's first usable result: its credit
// goes back, the run stops at once with the way to go on, a take-up
// without --resume-released stops again before any pass, and the resume
// path finishes the run with the clean run's results and books.
TEST(BillingSuspended, ALeaseLapsedBeforeTheDebitIsContinuedWithResumeReleased) {
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  Machine machine;
  machine.use(*fake);
  lapse_at_pass(*fake, 1);
  RunOutcome first = machine.run({"--accept-charges"});
  fake->set_request_hooks({});
  ASSERT_TRUE(first.creation_key) << first.err;
  const std::string key = *first.creation_key;
  EXPECT_EQ(first.exit_code, 4) << first.err;
  EXPECT_EQ(first.last_err_line(), suspended_line(key)) << first.err;
  EXPECT_EQ(passes_of(*fake), 1u) << "the workers went on after the refusal";
  ASSERT_EQ(fake->ledger().runs.size(), 1u);
  EXPECT_FALSE(fake->ledger().runs[0].closed);

  const std::size_t passes = passes_of(*fake);
  RunOutcome plain = machine.run({"--resume-run", key});
  EXPECT_EQ(plain.exit_code, 4) << plain.err;
  EXPECT_EQ(plain.last_err_line(), suspended_line(key)) << plain.err;
  EXPECT_EQ(passes_of(*fake), passes) << "a pass was sent to the suspended run";

  RunOutcome resumed = machine.run({"--resume-run", key, "--resume-released", "--accept-charges"});
  EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
  expect_same_results(resumed.out, clean_run().results);
  EXPECT_EQ(machine.run_folders(), std::vector<std::string>{key});
  expect_sound_books(*fake, machine);
}

// The lease lapses once the admission is debited: nothing of the run can
// be resumed, so it cannot continue; it is closed at once and says so.
TEST(BillingSuspended, ALeaseLapsedAfterTheDebitCannotContinueAndIsClosed) {
  std::size_t clean_passes = 0;
  for (const auto& r : clean_run().log) clean_passes += is_pass(r) ? 1 : 0;
  ASSERT_GE(clean_passes, 2u) << "a clean run sends one pass only";
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  Machine machine;
  machine.use(*fake);
  lapse_at_pass(*fake, 2);
  RunOutcome first = machine.run({"--accept-charges"});
  fake->set_request_hooks({});
  ASSERT_TRUE(first.creation_key) << first.err;
  const std::string key = *first.creation_key;
  EXPECT_EQ(first.exit_code, 4) << first.err;
  EXPECT_EQ(first.last_err_line(),
            "service: run " + key +
                " cannot continue: its lease lapsed and it is suspended with no admission left to resume; the "
                "service released the credits it had not debited, and the run is closed")
      << first.err;
  ASSERT_EQ(fake->ledger().runs.size(), 1u);
  EXPECT_EQ(fake->ledger().runs[0].debited, 1u);
  expect_sound_books(*fake, machine);
}

// While one process works on a run, a second one given the same key stops
// before it sends anything; the first then finishes with clean books. The
// first is either the fresh run that printed the key or a take-up of it.
TEST(BillingInUse, ASecondProcessOnTheSameRunStopsBeforeAnyRequest) {
  for (const bool first_takes_up : {false, true}) {
    SCOPED_TRACE(first_takes_up ? "first takes the run up" : "first reserved the run");
    auto fake = start_fake();
    ASSERT_TRUE(fake);
    Machine machine;
    machine.use(*fake);
    std::optional<std::string> key;
    std::vector<std::string> first_options{"--accept-charges"};
    if (first_takes_up) {
      const std::size_t pass = first_request(clean_run().log, is_pass);
      ASSERT_GT(pass, 0u);
      RunOutcome killed = machine.run({"--accept-charges"}, KillAt{pass, KillAt::When::kReceived});
      ASSERT_TRUE(killed.killed) << killed.err;
      key = killed.creation_key;
      ASSERT_TRUE(key) << killed.err;
      first_options = {"--resume-run", *key};
    }
    // The first process waits for the reply to its next pass, and sends
    // nothing else meanwhile (one worker, a lease far from its renewal).
    auto waiting = std::make_shared<std::promise<void>>();
    auto told = std::make_shared<std::atomic<bool>>(false);
    fake->set_request_hooks(RequestHooks{[waiting, told](std::size_t, const LoggedRequest& r) {
                                           if (!is_pass(r)) return Arrival::kServe;
                                           if (!told->exchange(true)) waiting->set_value();
                                           return Arrival::kServeThenHold;
                                         },
                                         {}});
    auto first = std::async(std::launch::async, [&] { return machine.run(first_options); });
    ASSERT_EQ(waiting->get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    ASSERT_TRUE(fake->wait_until_held(1, std::chrono::seconds(60)));
    fake->set_request_hooks({});
    if (!key) key = creation_key_of(machine.running_err());
    ASSERT_TRUE(key);

    const std::size_t seen = fake->request_log().size();
    RunOutcome second = machine.run({"--resume-run", *key});
    EXPECT_EQ(second.exit_code, 4) << second.err;
    EXPECT_EQ(second.last_err_line(), "service: run " + *key + " is in use by another kavrin process") << second.err;
    EXPECT_EQ(fake->request_log().size(), seen) << "the second process sent a request";

    fake->release_held();
    RunOutcome done = first.get();
    EXPECT_EQ(done.exit_code, 0) << done.err;
    expect_same_results(done.out, clean_run().results);
    expect_sound_books(*fake, machine);
  }
}

}  // namespace
}  // namespace kavrin::e2e
