// kavrin-dev service credentials: what each command prints, and that the
// token appears in none of it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../journal/journal_testutil.h"
#include "journal/run_folders.h"
#include "journal/service_scope.h"
#include "json/codec.h"
#include "platform/run_command.h"
#include "platform/temp_env.h"
#include "protocol/account_replies.h"
#include "service/credentials_format.h"
#include "service/user_message.h"
#include "service_testutil.h"
#include "storage/identifier.h"

// Passed to posix_spawn below, so the child starts with this process's environment.
extern char** environ;

#ifdef KAVRIN_HAVE_FAKE_SERVICE
#include "equipment/embedded_catalog.h"
#include "grouper/grouper_pack.h"
#include "fake_service/fake_service.h"
#include "journal/evidence_store_testutil.h"
#include "json/codec.h"
#endif

#ifdef KAVRIN_DEV

namespace kavrin::service {
namespace {

using namespace testing;

// Runs kavrin-dev with plain arguments (no quoting needed).
testenv::CommandOutput dev(const std::string& args) {
  // Standard error is merged into standard output, so each comparison and each search for the
  // token covers both streams. The command is one unquoted string, so an argument holding a space
  // would reach the tool as two.
  return testenv::run_command(std::string(KAVRIN_DEV) + " " + args + " 2>&1");
}

// The steps share one temporary user environment and depend on their order: the first "show" must
// find nothing saved, and the last one reads what "save" stored. The two "check" steps stand
// before "save" and work on their arguments alone.
TEST(ServiceCommands, CredentialsCommandsNeverPrintTheToken) {
  testenv::TempUserEnv env;
  // Values inherited from the shell that runs the tests could otherwise stand in for the saved
  // credentials, and the first step expects that none are found.
  env.env().set("KAVRIN_SERVICE_URL", std::nullopt);
  env.env().set("KAVRIN_SERVICE_TOKEN", std::nullopt);
  const std::string tok = valid_token();
  std::string bad_tok = tok;
  // One character differs and the length stays the same, so the InvalidToken answer must come from
  // the token's content. This needs valid_token() to hold something other than '9' at index 57.
  bad_tok[57] = '9';

  struct Step {
    std::string args;
    int code;
    std::string out;
  } steps[] = {
      {"service credentials show", 1, "error: NotSaved: ไม่พบข้อมูลเข้าสู่ระบบ กรุณาเข้าสู่ระบบใหม่\n"},
      {"service credentials check HTTPS://Svc.Example:443 " + tok, 0, "https://svc.example/\n"},
      {"service credentials check https://svc.example/ " + bad_tok, 1,
       "error: InvalidToken: รูปแบบโทเคนไม่ถูกต้อง\n"},
      {"service credentials save https://svc.example " + tok, 0, "saved https://svc.example/\n"},
      {"service credentials show", 0, "endpoint: https://svc.example/\ntoken: set\n"},
  };
  for (const Step& s : steps) {
    testenv::CommandOutput o = dev(s.args);
    EXPECT_EQ(o.status, s.code) << s.args;
    EXPECT_EQ(o.output, s.out) << s.args;
    // The two tokens first differ at index 57, so their first 40 characters are equal and this one
    // search covers the start of both.
    EXPECT_EQ(o.output.find(tok.substr(0, 40)), std::string::npos) << s.args;
    // The tail from index 32 includes the changed character, so this search finds the rejected
    // token and not the valid one.
    EXPECT_EQ(o.output.find(bad_tok.substr(32)), std::string::npos) << s.args;
  }
  // The file must hold something before the search means anything: an empty or absent file would
  // also contain no token.
  std::string file = testenv::read_file(env.data_dir() / std::string(kCredentialsFileName));
  EXPECT_FALSE(file.empty());
  EXPECT_EQ(file.find(tok), std::string::npos);
}


#ifdef KAVRIN_FAKE_SERVICE_BIN
// The fake-analysis-service binary as a child process, over plain HTTP.
// Killed and reaped on destruction.
class FakeServiceProcess {
 public:
  // Every failure on the way leaves port_ at 0 instead of throwing, so a test has to check port()
  // before it uses url().
  FakeServiceProcess() {
    std::vector<std::string> args = {KAVRIN_FAKE_SERVICE_BIN, "--http", "--time-limit", "120"};
    // These pointers lead into the strings of args, which must stay unchanged until posix_spawn
    // has returned. The closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    // pid_ and out_ are both still -1 here, so stop() finds nothing to kill or close.
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, and the child drops the read
    // end, which belongs to this process alone.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // posix_spawn returns an error number, and after a failure the pid it was given is
    // unspecified. Setting it to -1 keeps stop() from signalling an unrelated process.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // The parent then closes its own write end. While that stayed open, read_port() would see no
    // end of file from a child that exits without printing, and would wait out its whole deadline.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    // Reads from out_, so it has to follow the assignment above. After a failed spawn the pipe has
    // no writer left, the read returns 0 at once and the port stays 0.
    port_ = read_port();
  }
  ~FakeServiceProcess() { stop(); }

  // Ends the child; later requests to its port find nothing there.
  void stop() {
    // The guard matters because kill() with -1 signals every process the caller may signal.
    // Waiting after SIGKILL reaps the child and ensures that it is gone when stop() returns.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      // A test may call stop() before the destructor does. With the pid cleared, the second call
      // cannot hit a process that has since been given the same number.
      pid_ = -1;
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  int port() const { return port_; }
  // The trailing slash matters: this text also serves as the origin of a run's scope, which the
  // scope test expects to match the service's address.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  // The child's first line, "port <n>", waiting at most 20 s.
  int read_port() {
    std::string line;
    // A steady clock keeps the limit at 20 s even if the system time is changed meanwhile.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      // Waiting in slices of 100 ms brings control back to the deadline test when the child stays
      // silent. A timeout and an interrupted poll are treated alike.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      // A read may deliver only part of the line, so pieces are collected until a newline has
      // arrived.
      line.append(buf, static_cast<std::size_t>(n));
    }
    // Any other first text gives 0, which callers take as failure. For "port 8123\n" the
    // conversion starts after the five characters of the prefix and stops at the newline, giving
    // 8123.
    if (line.rfind("port ", 0) != 0) return 0;
    return std::atoi(line.c_str() + 5);
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
};

namespace jt = kavrin::journal::testing;

// A run folder in the per-user request journals, made with `generation` and
// bound to `scope` when one is given.
std::string make_run(const jt::JournalEnv& env, std::uint64_t key, std::uint32_t generation,
                     const std::optional<journal::ServiceScope>& scope) {
  // The same key number yields the same "idk_" text here and in the return value, so the returned
  // key names the folder just created. Callers need a different number for each run.
  auto run = journal::create_run(env.journal_dir(), {jt::id("ref_", 1)}, jt::versions(), jt::kCreatedAt, generation,
                                 jt::id("idk_", key), std::nullopt);
  EXPECT_TRUE(run.ok());
  // A failed EXPECT does not end the function, so the result is tested again before it is
  // dereferenced.
  if (run && scope) {
    EXPECT_TRUE(journal::bind_service_scope(run->folder, *scope).ok());
  }
  return jt::id("idk_", key);
}

// A valid token with no long repeat, so that any piece of it found in an
// output is a leak.
const std::string kDistinctToken =
    "tok_3vx8k2mq9t7wz4c6n1p5r0hjbd.5hgfedcba987654321srqpnmkj2z9y8x7w6v5t4s3r2q1p0nmkjh";

TEST(ServiceCommandsAgainstTheFakeBinary, AccountIsItsJsonAndScopeChecksEachRunWithoutShowingTheToken) {
  // Establishes that the token is well formed, so that later errors cannot be blamed on its form
  // and appending one character is what spoils it.
  ASSERT_TRUE(validate_service_credentials("https://svc.example/", kDistinctToken).ok());
  FakeServiceProcess fake;
  ASSERT_GT(fake.port(), 0);
  jt::JournalEnv env;
  testenv::ScopedEnv vars;
  vars.set("KAVRIN_SERVICE_URL", fake.url());
  vars.set("KAVRIN_SERVICE_TOKEN", kDistinctToken);
  // Every output is kept and searched for pieces of the token at the end, the failures included.
  std::vector<std::string> outputs;

  testenv::CommandOutput account = dev("service account");
  outputs.push_back(account.output);
  ASSERT_EQ(account.status, 0) << account.output;
  auto parsed = json::from_text<protocol::Account>(account.output);
  ASSERT_TRUE(parsed.ok()) << account.output;
  EXPECT_TRUE(storage::is_valid_id(parsed->hospital_id, "hos_")) << account.output;
  EXPECT_EQ(parsed->billing_mode, protocol::BillingMode::billable);
  EXPECT_EQ(parsed->recovery_generation, 1u);

  // Built from what the service itself reported, so it is the scope that a run of this account
  // should carry. The mode is written as text here, while the reply holds it as an enum value.
  const journal::ServiceScope bound{fake.url(), parsed->hospital_id, "billable"};
  journal::ServiceScope other_port = bound;
  // A neighbouring port gives an origin that differs in nothing else: 8123 becomes 8122. Port 1
  // goes up to 2, since going down would give 0.
  other_port.origin = "http://127.0.0.1:" + std::to_string(fake.port() == 1 ? 2 : fake.port() - 1) + "/";
  using Kind = ServiceError::Kind;
  auto line = [](const ServiceError& e) { return "error: " + service_error_line(e) + "\n"; };
  // The runs are created while this table is filled, before any command looks at them. The second
  // run is made with generation 7 while the service reports 1, so the expected error names
  // generation 1. Key 6 is never given to make_run, so no folder exists for it.
  struct Case {
    std::string name;
    std::string key;
    std::string out;
  } cases[] = {
      {"BoundRun", make_run(env, 1, 1, bound), "ok\n"},
      {"OlderGeneration", make_run(env, 2, 7, bound), line(ServiceError::restored(1))},
      {"Unbound", make_run(env, 3, 1, std::nullopt), line(ServiceError::of(Kind::ScopeMismatch))},
      {"OtherPort", make_run(env, 4, 1, other_port), line(ServiceError::of(Kind::ScopeMismatch))},
      {"NoSuchRun", jt::id("idk_", 6), line(ServiceError::from_journal(storage::JournalError::NotFound))},
  };
  for (const Case& c : cases) {
    testenv::CommandOutput o = dev("service scope " + c.key);
    outputs.push_back(o.output);
    EXPECT_EQ(o.output, c.out) << c.name;
    // The exit status follows from the expected text: 0 for "ok" and 1 for every error line.
    EXPECT_EQ(o.status, c.out == "ok\n" ? 0 : 1) << c.name;
  }

  // The failures that sit nearest the token: a service that is gone and a
  // token of the wrong form.
  fake.stop();
  // The URL variable still names the port of the child just killed, so the connection finds no
  // listener.
  testenv::CommandOutput gone = dev("service account");
  EXPECT_EQ(gone.output, line(ServiceError::of(Kind::Unreachable)));
  outputs.push_back(gone.output);
  // One extra character makes the token invalid. Only the status is checked here, and the output
  // joins the search below.
  vars.set("KAVRIN_SERVICE_TOKEN", kDistinctToken + "x");
  testenv::CommandOutput malformed = dev("service account");
  EXPECT_EQ(malformed.status, 1);
  outputs.push_back(malformed.output);

  for (const std::string& o : outputs) {
    // Windows of 10 characters start at every fifth index, so neighbours overlap by 5 and any
    // leaked stretch of 14 characters contains a whole window. A leak of indexes 1 to 14, for
    // example, holds the window from 5 to 14.
    for (std::size_t at = 0; at + 10 <= kDistinctToken.size(); at += 5) {
      EXPECT_EQ(o.find(kDistinctToken.substr(at, 10)), std::string::npos) << o;
    }
  }
}
#endif

#ifdef KAVRIN_HAVE_FAKE_SERVICE
// The fake runs inside the test process, so its request log can be read directly, while the tool
// under test is a separate process that reaches it by URL.
TEST(ServiceCommands, AccountIsPrintedAsJsonAndNoOutputHoldsTheToken) {
  fake_service::Options options;
  options.transport = fake_service::Transport::kHttp;
  auto fake = fake_service::FakeService::start(options);
  ASSERT_TRUE(fake.ok());
  testenv::TempUserEnv env;
  const std::string tok = valid_token();
  env.env().set("KAVRIN_SERVICE_URL", (*fake)->base_url());
  env.env().set("KAVRIN_SERVICE_TOKEN", tok);

  testenv::CommandOutput account = dev("service account");
  EXPECT_EQ(account.status, 0) << account.output;
  EXPECT_NE(account.output.find("\"hospital_id\": \"hos_"), std::string::npos) << account.output;
  EXPECT_NE(account.output.find("\"recovery_generation\": 1"), std::string::npos) << account.output;
  // Exactly one request is expected from the command, and the check also makes the index on the
  // next line valid.
  ASSERT_EQ((*fake)->request_log().size(), 1u);
  EXPECT_EQ((*fake)->request_log()[0].path, "/v1/account");

  // The first number is the error kind, from 0 to 9, so 10 gives the usage line. A code the tool
  // does not know is shown as Unknown and still exits with 0.
  struct Step {
    std::string args;
    int code;
    std::string out;
  } steps[] = {
      {"service error-text 8 insufficient_credits", 0, "เซิร์ฟเวอร์ปฏิเสธคำขอ (InsufficientCredits)\n"},
      {"service error-text 8 no_such_code", 0, "เซิร์ฟเวอร์ปฏิเสธคำขอ (Unknown)\n"},
      {"service message 8 unauthorized", 0,
       "เซิร์ฟเวอร์ไม่รับโทเคนนี้\nตรวจสอบโทเคน แล้วเข้าสู่ระบบใหม่\n"
       "เซิร์ฟเวอร์ไม่รับโทเคนนี้ ตรวจสอบโทเคน แล้วเข้าสู่ระบบใหม่ (Unauthorized)\n"},
      {"service error-text 10", 1, "error: usage: service error-text <kind 0-9> [code | journal-kind]\n"},
  };
  for (const Step& s : steps) {
    testenv::CommandOutput o = dev(s.args);
    EXPECT_EQ(o.status, s.code) << s.args;
    EXPECT_EQ(o.output, s.out) << s.args;
  }
  // One command that succeeds and one whose key has no run. The start and the tail of the token
  // are sought separately, so a shortened token would be noticed too.
  for (const std::string& args : {std::string("service account"), std::string("service scope idk_0123456789abcdefghjkmnpqrs")}) {
    testenv::CommandOutput o = dev(args);
    EXPECT_EQ(o.output.find(tok.substr(0, 40)), std::string::npos) << args;
    EXPECT_EQ(o.output.find(tok.substr(44)), std::string::npos) << args;
  }
}
// Admission records A1 and A2 written as files; the paths, each after a
// space.
std::string claim_files(const testenv::TempUserEnv& env) {
  // The leading space of each path lets callers append the result straight after a command name.
  // The paths are not quoted, so the temporary folder must have no space in its name.
  std::string claims;
  for (const char* an : {"A1", "A2"}) {
    const std::filesystem::path path = env.root() / (std::string(an) + ".json");
    // Age and sex as a grouper pack needs them.
    records::Record record = journal::testing::admission(an);
    record.age = 60;
    record.sex = "M";
    testenv::write_file(path, json::to_compact(record));
    claims += " " + path.string();
  }
  return claims;
}

TEST(ServiceCommands, CatalogQuoteReserveAndRunAgainstTheFake) {
  fake_service::Options options;
  options.transport = fake_service::Transport::kHttp;
  auto fake = fake_service::FakeService::start(options);
  ASSERT_TRUE(fake.ok());
  testenv::TempUserEnv env;
  env.env().set("KAVRIN_SERVICE_URL", (*fake)->base_url());
  env.env().set("KAVRIN_SERVICE_TOKEN", valid_token());
  const std::string claims = claim_files(env);
  // Counts requests to exactly this path, whatever their method. Requests below it, such as one
  // for a single run, are not counted.
  auto runs_sent = [&] {
    std::size_t n = 0;
    for (const auto& r : (*fake)->request_log()) n += r.path == "/v1/runs" ? 1 : 0;
    return n;
  };

  const equipment::CatalogPin pin = equipment::embedded_catalog_pin();
  testenv::CommandOutput catalog = dev("service catalog");
  EXPECT_EQ(catalog.status, 0) << catalog.output;
  EXPECT_EQ(catalog.output, "version: " + pin.version + "\ndigest: " + pin.digest + "\n");

  // A claim export (table files in a folder) is quoted like the records
  // built from it: the built-in mock claim set, written by the tool itself.
  testenv::CommandOutput gates = dev("mock gates");
  ASSERT_EQ(gates.status, 0) << gates.output;
  // The folder is the first line of the output; anything after the newline is dropped.
  const std::string export_dir = gates.output.substr(0, gates.output.find('\n'));
  testenv::CommandOutput quoted = dev("service quote " + export_dir);
  EXPECT_EQ(quoted.status, 0) << quoted.output;
  EXPECT_NE(quoted.output.find("\"eligible_count\": "), std::string::npos) << quoted.output;
  EXPECT_EQ(dev("service quote " + (env.root() / "nowhere").string()).status, 1);

  // Without --accept-charges: the checked quote (what "service quote"
  // prints) and nothing reserved.
  testenv::CommandOutput unaccepted = dev("service reserve" + claims);
  EXPECT_EQ(unaccepted.status, 0) << unaccepted.output;
  EXPECT_NE(unaccepted.output.find("\"eligible_count\": 2"), std::string::npos) << unaccepted.output;
  EXPECT_NE(unaccepted.output.find("not reserved: pass --accept-charges"), std::string::npos) << unaccepted.output;
  // Nothing was sent to create a run, which shows that the missing flag stops the command before
  // the reservation and not merely in what it prints.
  EXPECT_EQ(runs_sent(), 0u);

  testenv::CommandOutput reserved = dev("service reserve" + claims + " --accept-charges");
  EXPECT_EQ(reserved.status, 0) << reserved.output;
  EXPECT_NE(reserved.output.find("creation key: idk_"), std::string::npos) << reserved.output;
  const std::size_t at = reserved.output.find("run: run_");
  ASSERT_NE(at, std::string::npos) << reserved.output;
  // Skips the five characters of "run: " and takes 30: the prefix "run_" and 26 more.
  const std::string run_id = reserved.output.substr(at + 5, 30);
  EXPECT_EQ(runs_sent(), 1u);
  ASSERT_EQ((*fake)->ledger().runs.size(), 1u);
  // The printed id must be the one the fake recorded, which rules out an id made up on the client
  // side.
  EXPECT_EQ((*fake)->ledger().runs[0].run_id, run_id);

  testenv::CommandOutput details = dev("service run " + run_id);
  EXPECT_EQ(details.status, 0) << details.output;
  EXPECT_NE(details.output.find("\"run_id\": \"" + run_id + "\""), std::string::npos) << details.output;
}

TEST(ServiceCommands, StartRunTakesAStoredRunUpAgainAndResumesWhatWasReleased) {
  fake_service::Options options;
  options.transport = fake_service::Transport::kHttp;
  auto fake = fake_service::FakeService::start(options);
  ASSERT_TRUE(fake.ok());
  testenv::TempUserEnv env;
  env.env().set("KAVRIN_SERVICE_URL", (*fake)->base_url());
  env.env().set("KAVRIN_SERVICE_TOKEN", valid_token());
  const std::string claims = claim_files(env);
  testenv::CommandOutput reserved = dev("service reserve" + claims + " --accept-charges");
  ASSERT_EQ(reserved.status, 0) << reserved.output;
  const std::size_t key_at = reserved.output.find("creation key: ");
  const std::size_t run_at = reserved.output.find("run: run_");
  ASSERT_TRUE(key_at != std::string::npos && run_at != std::string::npos) << reserved.output;
  // "creation key: " is 14 characters long, and the key after it has 30, as the run id does.
  const std::string key = reserved.output.substr(key_at + 14, 30);
  const std::string run_id = reserved.output.substr(run_at + 5, 30);
  // The run's folder is named after its creation key, which is how start-run can find it again
  // from the key alone.
  const std::string folder = (env.data_dir() / "request-journals" / key).string();
  auto count = [&](std::string_view method, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : (*fake)->request_log()) n += r.method == method && r.path == path ? 1 : 0;
    return n;
  };

  // A built-in pack made from the demo tables says so before anything else.
  const std::string notice =
      std::string(KAVRIN_DRG_TABLES).empty() ? std::string(grouper::kDemoTablesNotice) + "\n" : std::string();
  testenv::CommandOutput started = dev("service start-run " + key + claims);
  EXPECT_EQ(started.status, 0) << started.output;
  EXPECT_EQ(started.output, notice + "run folder: " + folder + "\nrun: " + run_id + "\n");
  // The one request is that of the reserve command, so start-run took up the stored run without
  // creating, and charging for, a second one.
  EXPECT_EQ(count("POST", "/v1/runs"), 1u);

  (*fake)->advance_clock(std::chrono::hours(2));  // the lease ends: the credits are released
  testenv::CommandOutput resumed = dev("service start-run " + key + claims + " --resume-released");
  EXPECT_EQ(resumed.status, 0) << resumed.output;
  EXPECT_EQ(resumed.output, notice + "run folder: " + folder + "\nrun: " + run_id + "\nreleased analyses resumed\n");
  // Only the run with --resume-released may send this request, and it must send it once.
  EXPECT_EQ(count("POST", "/v1/runs/" + run_id + "/resume"), 1u);

  // This key is well formed but belongs to no stored run, so the command has to fail even though
  // the claims are good.
  testenv::CommandOutput unknown = dev("service start-run idk_0123456789abcdefghjkmnpqrs" + claims);
  EXPECT_EQ(unknown.status, 1) << unknown.output;
}
#endif

}  // namespace
}  // namespace kavrin::service

#endif  // KAVRIN_DEV
