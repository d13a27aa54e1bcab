// The headless service run of the whole program against the fake service:
// the happy path, consent, lost and failed replies on the reservation and
// the close, a close left for the next start, a restored service, a run
// folder of another service and a redirect.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "billing_testutil.h"
#include "storage/identifier.h"

namespace kavrin::e2e {
namespace {

using fake_service::Arrival;
using fake_service::Fault;
using fake_service::FakeService;
using fake_service::LoggedRequest;
using fake_service::RequestHooks;

// Matches a whole line, never part of one. The newline put before the text lets the first line
// match like the others, and the newline after the wanted line means an unterminated last line
// does not count: "b" is not found in "ab\n", nor in "a\nb".
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Counts over the fake's whole log, so requests of every run against that fake add up, and a
// request sent again counts each time.
std::size_t count_requests(const FakeService& fake, bool (*is)(const LoggedRequest&)) {
  std::size_t n = 0;
  for (const auto& r : fake.request_log()) n += is(r) ? 1 : 0;
  return n;
}

// Besides the results and the books, this pins an order: the creation key must already be on
// stderr when the reservation arrives, or a run killed at that moment would leave its user no key
// to resume with.
TEST(BillingRun, ConsentedRunReservesOnceClosesAndMatchesTheCleanResults) {
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  Machine machine;
  machine.use(*fake);
  // The hook is called on another thread, since this one sits in machine.run() until the child
  // ends; the lock guards the text they share.
  std::mutex mu;
  std::string err_at_reservation;
  fake->set_request_hooks(RequestHooks{[&](std::size_t, const LoggedRequest& r) {
                                         if (is_reservation(r)) {
                                           std::lock_guard lock(mu);
                                           // The child is still running here, so this reads its
                                           // stderr file as far as it has been written.
                                           err_at_reservation = machine.running_err();
                                         }
                                         return Arrival::kServe;
                                       },
                                       {}});
  RunOutcome run = machine.run({"--accept-charges"});
  // Cleared before the second run below, so that it cannot overwrite the captured text, and
  // because the hook refers to locals that are destroyed before the fake.
  fake->set_request_hooks({});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(has_line(run.err,
                       "service quote: Billable, eligible=1, affordable=1, available=100. One credit per admission "
                       "at first usable proposal, including an empty result; partial results may be charged. "
                       "Starting fresh creates new chargeable analyses."))
      << run.err;
  ASSERT_TRUE(run.creation_key);
  const std::string key = *run.creation_key;
  EXPECT_TRUE(storage::is_valid_id(key, "idk_")) << key;
  const std::string key_line =
      "saved run creation key: " + key + "; reuse --resume-run " + key + " after an interrupted response";
  EXPECT_TRUE(has_line(run.err, key_line)) << run.err;
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(has_line(err_at_reservation, key_line)) << "printed by the time the reservation arrived:\n"
                                                        << err_at_reservation;
  }
  EXPECT_EQ(count_requests(*fake, is_reservation), 1u);
  expect_same_results(run.out, clean_run().results);
  EXPECT_EQ(machine.run_folders(), std::vector<std::string>{key});
  expect_sound_books(*fake, machine);

  // Running the finished run again makes no new run and charges nothing.
  const auto books = fake->ledger();
  // The ledger copied before this call is the yardstick: the folders, runs and charges must be the
  // same afterwards.
  machine.run({"--resume-run", key});
  EXPECT_EQ(machine.run_folders(), std::vector<std::string>{key});
  EXPECT_EQ(fake->ledger().runs, books.runs);
  EXPECT_EQ(fake->ledger().charges, books.charges);
}

// Without --accept-charges the program must stop with exit 4 and an empty stdout, before it makes
// a journal folder or sends a reservation.
TEST(BillingRun, WithoutConsentTheQuoteIsShownAndNothingReserved) {
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  Machine machine;
  machine.use(*fake);
  RunOutcome run = machine.run({});
  EXPECT_EQ(run.exit_code, 4) << run.err;
  EXPECT_EQ(run.last_err_line(),
            "No reservation made. Use --accept-charges for a fresh analysis, or --resume-run <saved creation key> "
            "for existing work.");
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(machine.run_folders().empty());
  EXPECT_EQ(count_requests(*fake, is_reservation), 0u);
  EXPECT_TRUE(fake->ledger().runs.empty());
}

// One fault on one POST route. Cases that give no status take 503; Reservation500 is the one that
// sets its own.
struct FaultCase {
  std::string name;
  std::string path_pattern;
  Fault::Kind kind;
  int status = 503;
};

class BillingFault : public ::testing::TestWithParam<FaultCase> {};

// The test does not say which process must recover. If the first run gets past the fault itself
// and exits 0, take_up() returns it unchanged; otherwise take_up() starts further runs. Either way
// the results and books must come out the same.
TEST_P(BillingFault, TheRunEndsChargedOnceAndClosed) {
  const FaultCase& c = GetParam();
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  Fault fault;
  fault.kind = c.kind;
  fault.status = c.status;
  fake->inject_fault("POST", c.path_pattern, fault);
  Machine machine;
  machine.use(*fake);
  RunOutcome first = machine.run({"--accept-charges"});
  RunOutcome last = take_up(machine, *fake, first);
  expect_same_results(last.out, clean_run().results);
  expect_sound_books(*fake, machine);
}

// The last argument turns the case name into the test name, so names must be unique and hold only
// characters that gtest accepts there, with no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    ReservationAndClose, BillingFault,
    ::testing::Values(FaultCase{"ReservationReplyLost", "/v1/runs", Fault::Kind::kCommitThenDrop},
                      FaultCase{"Reservation503", "/v1/runs", Fault::Kind::kAnswer},
                      FaultCase{"ReservationCommitted503", "/v1/runs", Fault::Kind::kCommitThenAnswer},
                      FaultCase{"Reservation500", "/v1/runs", Fault::Kind::kAnswer, 500},
                      FaultCase{"CloseReplyLost", "/v1/runs/*/close", Fault::Kind::kCommitThenDrop},
                      FaultCase{"Close503", "/v1/runs/*/close", Fault::Kind::kAnswer},
                      FaultCase{"CloseCommitted503", "/v1/runs/*/close", Fault::Kind::kCommitThenAnswer}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// Three faults meet three close attempts of one process, which leaves the run open in the ledger
// and the close saved in the journal.
TEST(BillingRun, CloseFailingThreeTimesIsSentAgainByTheNextStart) {
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  // Faults of one route are taken in order, each by the next request.
  for (int i = 0; i < 3; ++i) fake->inject_fault("POST", "/v1/runs/*/close", Fault{});
  Machine machine;
  machine.use(*fake);
  RunOutcome first = machine.run({"--accept-charges"});
  ASSERT_TRUE(first.creation_key) << first.err;
  // Exactly three also means that the injected faults are used up, so the close sent by the next
  // start meets none of them.
  EXPECT_EQ(count_requests(*fake, is_close), 3u);
  ASSERT_EQ(fake->ledger().runs.size(), 1u);
  EXPECT_FALSE(fake->ledger().runs[0].closed);

  // The next start sends the saved close again before its own run.
  RunOutcome next = machine.run({"--accept-charges"});
  // This start has no --resume-run, so it reserves a run of its own and the ledger ends with two.
  // expect_sound_books() then wants both closed, the first with the operation key of its three
  // failed attempts.
  EXPECT_EQ(next.exit_code, 0) << next.err;
  expect_same_results(next.out, clean_run().results);
  EXPECT_EQ(fake->ledger().runs.size(), 2u);
  expect_sound_books(*fake, machine);
}

// The service's generation goes from 1 to 2 as the first pass arrives. From then on the program
// may still send reads, but no POST, and it must not exit 0.
TEST(BillingRun, AfterARestoreNothingJournaledIsSentAgain) {
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  FakeService* service = fake.get();
  fake->set_request_hooks(RequestHooks{[service](std::size_t, const LoggedRequest& r) {
                                         if (is_pass(r) && service->generation() == 1) service->set_generation(2);
                                         return Arrival::kServe;
                                       },
                                       {}});
  Machine machine;
  machine.use(*fake);
  RunOutcome run = machine.run({"--accept-charges"});
  fake->set_request_hooks({});
  EXPECT_NE(run.exit_code, 0) << run.err;
  EXPECT_EQ(fake->generation(), 2u);
  const auto log = fake->request_log();
  // The log's size stands for "no pass found" and is what the assertion below tests for.
  std::size_t fault = log.size();
  for (const auto& r : log)
    if (is_pass(r)) {
      fault = r.index;
      break;
    }
  ASSERT_LT(fault, log.size()) << "no pass was sent";
  for (const auto& r : log)
    if (r.index > fault) {
      EXPECT_NE(r.method, "POST") << r.path << " sent after the restore";
    }
  // expect_sound_books() would not fit here: it wants every run closed, and a close is itself a
  // POST that must not be sent after the restore.
  auto invariants = fake->check_ledger_invariants();
  EXPECT_TRUE(invariants.ok()) << (invariants.ok() ? "" : invariants.error());
}

// The run is killed as its reservation arrives, when its key is printed but no reply has come. Its
// journal then belongs to the first service, and resuming it against another must end with exit 4,
// no POST to the new service and no request at all to the old one.
TEST(BillingRun, ARunFolderOfAnotherServiceSendsNothingThere) {
  auto first_service = start_fake();
  auto other_service = start_fake();
  ASSERT_TRUE(first_service && other_service);
  Machine machine;
  machine.use(*first_service);
  // The number comes from the clean run's log and holds for this run too, because machine.run()
  // uses one worker.
  const std::size_t reservation = first_request(clean_run().log, is_reservation);
  ASSERT_GT(reservation, 0u);
  RunOutcome interrupted = machine.run({"--accept-charges"}, KillAt{reservation, KillAt::When::kReceived});
  ASSERT_TRUE(interrupted.killed) << interrupted.err;
  ASSERT_TRUE(interrupted.creation_key) << interrupted.err;
  const std::size_t seen_by_first = first_service->request_log().size();

  machine.use(*other_service);
  RunOutcome resumed = machine.run({"--resume-run", *interrupted.creation_key});
  EXPECT_EQ(resumed.exit_code, 4) << resumed.err;
  // rfind with position 0 tests only the start of the line, so this checks the prefix and leaves
  // the wording free.
  EXPECT_EQ(resumed.last_err_line().rfind("service: ", 0), 0u) << resumed.err;
  for (const auto& r : other_service->request_log()) EXPECT_NE(r.method, "POST") << r.path;
  EXPECT_TRUE(other_service->ledger().runs.empty());
  EXPECT_EQ(first_service->request_log().size(), seen_by_first);
}

// The redirect points at a second working fake, so following it would show up in that fake's log.
TEST(BillingRun, ARedirectIsNotFollowedAndNothingMoreIsSent) {
  auto fake = start_fake();
  auto elsewhere = start_fake();
  ASSERT_TRUE(fake && elsewhere);
  fake->script("POST", "/v1/runs", fake_service::ScriptedReply::redirect(elsewhere->base_url() + "v1/runs"));
  Machine machine;
  machine.use(*fake);
  RunOutcome run = machine.run({"--accept-charges"});
  EXPECT_EQ(run.exit_code, 4) << run.err;
  EXPECT_EQ(run.last_err_line().rfind("service: ", 0), 0u) << run.err;
  EXPECT_TRUE(elsewhere->request_log().empty());
  const auto log = fake->request_log();
  ASSERT_FALSE(log.empty());
  // The reservation being last in the log shows that nothing followed the redirect; the count
  // below shows that it was not retried either.
  EXPECT_TRUE(is_reservation(log.back())) << log.back().method << " " << log.back().path << " after the redirect";
  EXPECT_EQ(count_requests(*fake, is_reservation), 1u);
}

// Runs the product binary, which is given neither the authority file nor a thread count. Its
// output must still equal the clean run's, which came from the test host with one worker.
TEST(BillingProduct, CompletesARunOverLoopbackHttp) {
  auto fake = start_fake(fake_service::Transport::kHttp);
  ASSERT_TRUE(fake);
  Machine machine;
  machine.use(*fake);
  RunOutcome run = machine.run_product({"--accept-charges"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  expect_same_results(run.out, clean_run().results);
  expect_sound_books(*fake, machine);
}

// use() writes the fake's certificate to the authority file, but run_product() does not pass that
// file on. The connection must therefore fail before any request is logged, and the Thai text says
// that the server could not be reached.
TEST(BillingProduct, DoesNotTrustTheTestAuthority) {
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  Machine machine;
  machine.use(*fake);
  RunOutcome run = machine.run_product({"--accept-charges"});
  EXPECT_EQ(run.exit_code, 4) << run.err;
  EXPECT_EQ(run.last_err_line().rfind("service: ", 0), 0u) << run.err;
  EXPECT_NE(run.last_err_line().find("เชื่อมต่อเซิร์ฟเวอร์ไม่ได้"), std::string::npos) << run.err;
  EXPECT_TRUE(fake->request_log().empty());
}

}  // namespace
}  // namespace kavrin::e2e
