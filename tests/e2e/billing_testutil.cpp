/*
 * Runs the program as a child process against the fake service, optionally kills it at a chosen
 * request, and judges what it left behind. A Machine holds the child's environment, data folder
 * and collected output; use() points it at a fake and must come before a run with a kill. Each run
 * yields its exit, its output and the creation key read from stderr, which take_up() uses to
 * continue the work. The checks then compare the fake's ledger and request log with the journal on
 * disk. One shared clean run supplies the expected results and the request numbers used as kill
 * points.
 */
#include "billing_testutil.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "journal/control_index.h"
#include "json/codec.h"
#include "protocol/control_bodies.h"

// Handed to posix_spawn(), so the child starts with this process's environment as it stands at
// that moment.
extern char** environ;

namespace kavrin::e2e {

namespace fs = std::filesystem;
using fake_service::FakeService;
using fake_service::LoggedRequest;

namespace {

// The trailing space is part of it, so the key begins right after these 24 characters.
constexpr std::string_view kKeyLine = "saved run creation key: ";

// "/v1/runs/<id>/close" and the like: the path's segments.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> parts;
  // Starts past the leading slash: "/v1/jobs/j1/result" gives v1, jobs, j1, result. Because the
  // loop runs while at <= size, a trailing slash adds an empty last segment, so such a path fails
  // the size checks of the callers.
  std::size_t at = 1;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace

// Drops one final newline first, otherwise the last line would come out empty: "a\nb\n" gives "b".
// Empty output gives an empty string.
std::string RunOutcome::last_err_line() const {
  std::string text = err;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::size_t at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

// Gives nothing when the line is absent or its semicolon has not been written yet, so a cut-off
// key is not taken for a whole one.
std::optional<std::string> creation_key_of(const std::string& err) {
  std::size_t at = ("\n" + err).find("\n" + std::string(kKeyLine));
  if (at == std::string::npos) return std::nullopt;
  // The search text had one newline put in front, so the position of the matched newline there is
  // the position of the line's first character in err. With the line at the very start, at is 0
  // and the key begins at 24.
  std::size_t begin = at + kKeyLine.size();
  std::size_t end = err.find(';', begin);
  if (end == std::string::npos) return std::nullopt;
  return err.substr(begin, end - begin);
}

// Returns null after recording the failure, so callers must test the pointer before they use it.
std::unique_ptr<FakeService> start_fake(fake_service::Transport transport, fake_service::BillingOptions billing) {
  fake_service::Options options;
  options.transport = transport;
  options.billing = std::move(billing);
  auto started = FakeService::start(std::move(options));
  EXPECT_TRUE(started.ok()) << "the fake service did not start: " << (started.ok() ? "" : started.error());
  return started.ok() ? std::move(started).value() : nullptr;
}

// authority_ is built from user_, so user_ must stay declared before it in the class.
Machine::Machine() : authority_(user_.root() / "authority.pem") {
  // Nothing of the developer's own set-up may reach the child.
  user_.env().set("KAVRIN_PACK", std::nullopt);
  user_.env().set("KAVRIN_MOCK", std::nullopt);
  user_.env().set("http_proxy", std::nullopt);
  user_.env().set("https_proxy", std::nullopt);
  // In an AddressSanitizer build a leak then makes the child exit with an error, which the exit
  // code checks catch.
  user_.env().set("ASAN_OPTIONS", "detect_leaks=1");
}

// Checked here so that it covers the output of each finished run in every test that uses a
// Machine.
Machine::~Machine() {
  // The token must never appear in anything the program printed.
  EXPECT_EQ(captured().find(kTestToken), std::string::npos) << "the bearer token was printed";
}

// May be called again to move the same machine, journals included, to another service. Only the
// pointer is kept, so the fake must outlive the runs that use it.
void Machine::use(FakeService& fake) {
  fake_ = &fake;
  user_.env().set("KAVRIN_SERVICE_URL", fake.base_url());
  user_.env().set("KAVRIN_SERVICE_TOKEN", std::string(kTestToken));
  // run() always passes this path, so a file is written even when the fake has no certificate.
  testenv::write_file(authority_, fake.ca_pem().empty() ? std::string("none\n") : fake.ca_pem());
}

// Reads the file of the run started last. The counter is atomic because hooks and tests call this
// while another thread is inside run().
std::string Machine::running_err() const {
  return testenv::read_file(user_.root() / ("run" + std::to_string(runs_.load()) + ".err"));
}

// A run's folder in here is named by its creation key; expect_sound_books() relies on that to find
// acknowledgements.
fs::path Machine::journal_dir() const { return user_.data_dir() / "request-journals"; }

// Sorted because directory order is unspecified and tests compare the whole list. A missing
// journal folder means no runs, not an error.
std::vector<std::string> Machine::run_folders() const {
  std::vector<std::string> names;
  std::error_code ec;
  if (!fs::is_directory(journal_dir(), ec)) return names;
  for (const auto& e : fs::directory_iterator(journal_dir()))
    if (e.is_directory() && e.path().filename().string().rfind("idk_", 0) == 0)
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

RunOutcome Machine::run(const std::vector<std::string>& options, std::optional<KillAt> kill) {
  // One worker: the order of the requests, and so the kill points, is the
  // same from run to run.
  std::vector<std::string> args{authority_.string(), "--headless", KAVRIN_BILLING_CLAIMS, "--threads", "1"};
  args.insert(args.end(), options.begin(), options.end());
  return spawn_and_wait(KAVRIN_TESTHOST, std::move(args), kill);
}

// Takes no kill point: without the single worker the order of requests is not fixed, so a request
// number would mean nothing.
RunOutcome Machine::run_product(const std::vector<std::string>& options) {
  std::vector<std::string> args{"--headless", KAVRIN_BILLING_CLAIMS};
  args.insert(args.end(), options.begin(), options.end());
  return spawn_and_wait(KAVRIN_BIN, std::move(args), std::nullopt);
}

// With a kill point this replaces any hooks the test had set and clears them at the end; without
// one it leaves the test's hooks and held replies alone. Output goes to files, not pipes, so the
// child cannot block on a full pipe and running_err() can read along.
RunOutcome Machine::spawn_and_wait(const std::string& program, std::vector<std::string> args,
                                   std::optional<KillAt> kill) {
  const int n = ++runs_;
  const fs::path out_path = user_.root() / ("run" + std::to_string(n) + ".out");
  const fs::path err_path = user_.root() / ("run" + std::to_string(n) + ".err");

  // The pid the hooks kill; 0 until the child exists. A child killed by a
  // hook stays unreaped until this thread waits for it, so its pid cannot
  // be reused meanwhile.
  auto pid_to_kill = std::make_shared<std::atomic<pid_t>>(0);
  // Counts kills sent from here, so that only the first strike signals and the outcome can tell
  // our SIGKILL from somebody else's.
  auto kills = std::make_shared<std::atomic<int>>(0);
  if (kill) {
    EXPECT_NE(fake_, nullptr) << "a kill needs the fake given to use()";
    auto strike = [pid_to_kill, kills] {
      // The test for a positive pid matters: kill() with pid 0 would signal this process's own
      // group.
      pid_t pid = pid_to_kill->load();
      if (pid > 0 && kills->fetch_add(1) == 0) ::kill(pid, SIGKILL);
    };
    const KillAt at = *kill;
    fake_service::RequestHooks hooks;
    // Strikes while the request is being handled and has its reply held back, so the child dies
    // without having seen the answer.
    hooks.received = [at, strike](std::size_t number, const LoggedRequest&) {
      if (at.when != KillAt::When::kReceived || number != at.number) return fake_service::Arrival::kServe;
      strike();
      return fake_service::Arrival::kServeThenHold;
    };
    hooks.sent = [at, strike](std::size_t number, const LoggedRequest&) {
      if (at.when == KillAt::When::kSent && number == at.number) strike();
    };
    if (fake_ != nullptr) fake_->set_request_hooks(std::move(hooks));
  }

  // argv points into the strings of args, so args must not change once the pointers have been
  // collected.
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  RunOutcome outcome;
  if (spawned != 0) {
    ADD_FAILURE() << "could not start " << program;
    return outcome;
  }
  pid_to_kill->store(pid);

  int status = 0;
  // The wait polls every 10 ms instead of blocking, so that a hung child can be ended at the
  // deadline.
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  bool reaped = false;
  while (!reaped) {
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      reaped = true;
      break;
    }
    if (got < 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << program << " ran past " << kRunLimit.count() << " s and was killed";
      // Raises the count first, so a hook that strikes later sends no signal to a pid that may
      // already have been reaped.
      kills->fetch_add(1);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      reaped = true;
      // Marks a timeout: the outcome then reads as not killed, with exit code -1, and is not
      // mistaken for a planned kill.
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Done only for a run with a kill. The in-use test runs a second process while the first one's
  // reply is held, and releasing it here would let the first go on too early.
  if (kill && fake_ != nullptr) {
    fake_->set_request_hooks({});
    fake_->release_held();
  }
  outcome.killed = status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && kills->load() > 0;
  outcome.exit_code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = testenv::read_file(out_path);
  outcome.err = testenv::read_file(err_path);
  outcome.creation_key = creation_key_of(outcome.err);
  // Two runs of one Machine can end on different threads, and both append here.
  std::lock_guard lock(captured_mu_);
  captured_ += outcome.out;
  captured_ += outcome.err;
  return outcome;
}

// Numbers count from 1 and skip reads of the ledger page, to agree with the numbers the hooks
// receive; 0 means no match. A ledger read, a GET and then a reservation give the reservation
// number 2.
std::size_t first_request(const std::vector<LoggedRequest>& log, const std::function<bool(const LoggedRequest&)>& is) {
  std::size_t number = 0;
  for (const auto& r : log) {
    if (r.method == "GET" && r.path == "/__ledger") continue;
    ++number;
    if (is(r)) return number;
  }
  return 0;
}

// Must skip the same requests as first_request(), so that the count is also the last valid kill
// point.
std::size_t numbered_requests(const std::vector<LoggedRequest>& log) {
  std::size_t n = 0;
  for (const auto& r : log) n += r.method == "GET" && r.path == "/__ledger" ? 0 : 1;
  return n;
}

bool is_reservation(const LoggedRequest& r) { return r.method == "POST" && r.path == "/v1/runs"; }

// The size is tested before any segment is read, and the third segment, the id, may be anything.
bool is_pass(const LoggedRequest& r) {
  auto p = segments(r.path);
  return r.method == "POST" && p.size() == 4 && p[0] == "v1" && p[1] == "analyses" && p[3] == "passes";
}

bool is_result(const LoggedRequest& r) {
  auto p = segments(r.path);
  return r.method == "GET" && p.size() == 4 && p[0] == "v1" && p[1] == "jobs" && p[3] == "result";
}

bool is_finalize(const LoggedRequest& r) { return r.method == "POST" && r.path == "/v1/analysis/finalize"; }

bool is_close(const LoggedRequest& r) {
  auto p = segments(r.path);
  return r.method == "POST" && p.size() == 4 && p[0] == "v1" && p[1] == "runs" && p[3] == "close";
}

// Wants at least one run, and every run closed in complete mode under a single operation key whose
// acknowledgement is in the journal. Call it only once all runs are meant to be finished.
void expect_sound_books(const FakeService& fake, const Machine& machine) {
  auto invariants = fake.check_ledger_invariants();
  EXPECT_TRUE(invariants.ok()) << (invariants.ok() ? "" : invariants.error()) << "\n" << fake.ledger_json();
  const fake_service::Ledger ledger = fake.ledger();
  EXPECT_FALSE(ledger.runs.empty()) << "nothing was reserved";

  // The close bodies of each run, by run id.
  std::map<std::string, std::vector<protocol::CloseBody>> closes;
  for (const auto& r : fake.request_log()) {
    if (!is_close(r)) continue;
    auto body = json::from_text<protocol::CloseBody>(r.body);
    EXPECT_TRUE(body.ok()) << "unreadable close body: " << r.body;
    if (body.ok()) closes[segments(r.path)[2]].push_back(std::move(body).value());
  }
  for (const auto& run : ledger.runs) {
    SCOPED_TRACE("run " + run.run_id + " (" + run.creation_key + ")");
    EXPECT_TRUE(run.closed) << "the run was never closed";
    // Every reserved credit must end up either debited or given back: 1 reserved and 1 debited
    // leaves 0 released.
    EXPECT_EQ(run.debited + run.released, run.reserved);
    // A run without closes gets an empty list here, and the assertion below then leaves the
    // function, so keys is never empty when its first element is read.
    const auto& sent = closes[run.run_id];
    ASSERT_FALSE(sent.empty()) << "no close was sent";
    std::set<std::string> keys;
    for (const auto& close : sent) {
      keys.insert(close.operation_key);
      EXPECT_EQ(close.mode, protocol::CloseMode::complete) << "close " << close.operation_key;
    }
    // A close sent again must repeat its operation key; a second key would be a second close, not
    // a retry.
    EXPECT_EQ(keys.size(), 1u) << "closes under more than one operation key";
    auto acked = journal::read_ack(machine.journal_dir() / run.creation_key, *keys.begin());
    EXPECT_TRUE(acked.ok() && acked.value()) << "the close " << *keys.begin() << " has no acknowledgement";
  }
}

// True only for a run still open with an analysis whose credit went back before any debit, the
// case in which take_up() has to add --resume-released.
bool has_released_open_analyses(const FakeService& fake, const std::string& creation_key) {
  for (const auto& run : fake.ledger().runs) {
    if (run.creation_key != creation_key || run.closed) continue;
    for (const auto& analysis : run.analyses)
      if (analysis.released > 0 && analysis.debited == 0) return true;
  }
  return false;
}

// Starts up to three more runs until one exits 0; an interrupted run that already did is returned
// as it is. A killed run has exit code -1 and so enters the loop.
RunOutcome take_up(Machine& machine, const FakeService& fake, const RunOutcome& interrupted) {
  RunOutcome last = interrupted;
  std::optional<std::string> key = interrupted.creation_key;
  for (int attempt = 0; attempt < 3 && last.exit_code != 0; ++attempt) {
    // No key was printed, so there is nothing to resume and a fresh run is started. Its key is
    // kept for later attempts, even if they print none.
    if (!key) {
      last = machine.run({"--accept-charges"});
      key = last.creation_key;
    } else if (has_released_open_analyses(fake, *key))
      last = machine.run({"--resume-run", *key, "--resume-released", "--accept-charges"});
    else last = machine.run({"--resume-run", *key});
  }
  EXPECT_EQ(last.exit_code, 0) << "the run was not taken up:\n" << last.err;
  return last;
}

// Ids differ from run to run, so both texts have them replaced by the same mark before they are
// compared. Other differences fail, and only the first differing line is reported.
void expect_same_results(const std::string& got, const std::string& clean) {
  // Three letters, an underscore and 26 characters: the first is 0 to 7, the rest are digits or
  // lowercase letters without i, l, o and u.
  static const std::regex id("\\b[a-z]{3}_[0-7][0-9a-hjkmnp-tv-z]{25}\\b");
  const std::string a = std::regex_replace(got, id, "<id>");
  const std::string b = std::regex_replace(clean, id, "<id>");
  if (a == b) return;
  std::istringstream la(a), lb(b);
  std::string x, y;
  int line = 0;
  while (true) {
    ++line;
    bool more_a = static_cast<bool>(std::getline(la, x));
    bool more_b = static_cast<bool>(std::getline(lb, y));
    if (!more_a && !more_b) break;
    if (!more_a || !more_b || x != y) {
      ADD_FAILURE() << "results differ from a clean run's at line " << line << ":\n  got:   " << x << "\n  clean: " << y;
      return;
    }
  }
}

// Made on first use and then shared by all tests of the process. Only the output and the log are
// kept; the fake and the machine are gone when it returns. If the fake does not start, both stay
// empty and first_request() on the log gives 0.
const CleanRun& clean_run() {
  static const CleanRun clean = [] {
    CleanRun made;
    auto fake = start_fake();
    if (!fake) return made;
    Machine machine;
    machine.use(*fake);
    RunOutcome outcome = machine.run({"--accept-charges"});
    EXPECT_EQ(outcome.exit_code, 0) << "the clean run failed:\n" << outcome.err;
    made.results = outcome.out;
    made.log = fake->request_log();
    return made;
  }();
  return clean;
}

}  // namespace kavrin::e2e
