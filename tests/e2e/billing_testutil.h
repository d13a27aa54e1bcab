// The billing suite's harness: the fake analysis service in this process,
// kavrin-testhost as a child with its own per-user folder, killed by its
// pid at a chosen request, and the checks on the service's books and the
// client's journal that every scenario ends with.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "platform/temp_env.h"

namespace kavrin::e2e {

// Not a credential of any service: the shape of a bearer token, used to
// prove that none of the program's output ever carries it.
inline constexpr std::string_view kTestToken =
    "tok_7k3m9q2w4e6r8t1y5v0h3n7p2a.6s4d6f8g1h3j5k7m9z2x4c6v8b5n3m5q7w9e2r4t6y8z1j3g5p7a";

// The longest one run of the program may take under the sanitizers.
inline constexpr std::chrono::seconds kRunLimit{300};

// When a run is killed: on the arrival of its `number`-th request (the
// service commits it and holds the reply), or just after the service wrote
// the reply to it.
struct KillAt {
  enum class When { kReceived, kSent };
  std::size_t number = 0;
  When when = When::kReceived;
};

struct RunOutcome {
  bool killed = false;
  int exit_code = -1;  // -1 when killed or when the run passed its limit
  std::string out;
  std::string err;
  // The key of the "saved run creation key: " line, when printed.
  std::optional<std::string> creation_key;
  // The last line of standard error, without its line feed.
  std::string last_err_line() const;
};

// "saved run creation key: <key>; ..." -> <key>.
std::optional<std::string> creation_key_of(const std::string& err);

// A fresh fake service (HTTPS unless asked) with the given billing options;
// a failure to start is a fatal test failure in the caller (check for null).
std::unique_ptr<fake_service::FakeService> start_fake(
    fake_service::Transport transport = fake_service::Transport::kHttps,
    fake_service::BillingOptions billing = {});

// One hospital's machine: a fresh per-user folder (set in this process's
// environment, so the children inherit it), the service credentials for
// one fake, and every output its runs captured.
class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Points the credentials at `fake` (its URL, the test token) and writes
  // its test authority where the test host reads it.
  void use(fake_service::FakeService& fake);

  // Runs `program` (the test host unless given) headless on the
  // three-admission claim set with `options` after it, and waits for it
  // (bounded by kRunLimit). Two runs may be under way at once, from two
  // threads; a kill needs the run to be the only one. `kill`, when given, is applied through the
  // hooks of the fake last given to use(); the hooks are cleared and held
  // replies released once the child is reaped.
  RunOutcome run(const std::vector<std::string>& options, std::optional<KillAt> kill = std::nullopt);
  // The real kavrin instead of the test host (it trusts only the system).
  RunOutcome run_product(const std::vector<std::string>& options);

  // What the run now under way has written to standard error so far.
  std::string running_err() const;

  std::filesystem::path journal_dir() const;
  // The names of the run folders (creation keys), sorted.
  std::vector<std::string> run_folders() const;
  // Every standard output and error captured so far, joined.
  std::string captured() const {
    std::lock_guard lock(captured_mu_);
    return captured_;
  }

 private:
  RunOutcome spawn_and_wait(const std::string& program, std::vector<std::string> args, std::optional<KillAt> kill);

  testenv::TempUserEnv user_;
  fake_service::FakeService* fake_ = nullptr;
  std::filesystem::path authority_;
  // Two runs may be under way at once (run() from two threads).
  mutable std::mutex captured_mu_;
  std::string captured_;
  std::atomic<int> runs_{0};
};

// The arrival number of the first request of `log` for which `is` holds,
// 0 when none.
std::size_t first_request(const std::vector<fake_service::LoggedRequest>& log,
                          const std::function<bool(const fake_service::LoggedRequest&)>& is);

// How many requests of `log` the hooks number (all but the ledger reads).
std::size_t numbered_requests(const std::vector<fake_service::LoggedRequest>& log);

bool is_reservation(const fake_service::LoggedRequest& r);
bool is_pass(const fake_service::LoggedRequest& r);
bool is_result(const fake_service::LoggedRequest& r);
bool is_finalize(const fake_service::LoggedRequest& r);
bool is_close(const fake_service::LoggedRequest& r);

// The promises every finished scenario must keep, checked with gtest
// assertions: the ledger's invariants (one run per creation key, no
// analysis debited twice, no operation key charged twice, every run closed
// with debited + released = reserved), and per run one close, "complete",
// under one operation key, acknowledged in the run's folder of `machine`.
void expect_sound_books(const fake_service::FakeService& fake, const Machine& machine);

// True when the service released analyses of the run of `creation_key`
// that it did not debit and the run is still open.
bool has_released_open_analyses(const fake_service::FakeService& fake, const std::string& creation_key);

// Takes up an interrupted run until it ends with exit 0 (at most three
// more runs): with --resume-run and the key it printed, or a fresh run when
// it printed none; once the service released analyses of the open run,
// with --resume-released --accept-charges as well. Returns the last run.
RunOutcome take_up(Machine& machine, const fake_service::FakeService& fake, const RunOutcome& interrupted);

// Results of two runs are the same when they differ only in the random
// identifiers the runs made ("row_…" evidence references and the like):
// checks that, naming the first differing line instead of both documents.
void expect_same_results(const std::string& got, const std::string& clean);

// A clean run of the test host against a fresh fake, made once per process:
// its results and its request log.
struct CleanRun {
  std::string results;
  std::vector<fake_service::LoggedRequest> log;
};
const CleanRun& clean_run();

}  // namespace kavrin::e2e
