// The kavrin program run as a process: the usage refusal, the whole mock
// gate run with export, results file and timing file, and an --out value
// that looks like an option; the honest outcomes of a run: refused
// admissions, a set without admissions, a results file that is replaced
// whole or not at all and never replaces a table being read, a program name
// that is no option, and a path that is no folder or file.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/claim_sets_testutil.h"
#include "app/service_controller_testutil.h"
#include "fake_service/fake_service.h"
#include "platform/run_command.h"
#include "platform/temp_env.h"

extern char** environ;

#ifdef KAVRIN_BIN

namespace kavrin::app {
namespace {

namespace fs = std::filesystem;

struct Output {
  int code = -1;
  std::string out;
  std::string err;
};

class KavrinProgram : public ::testing::Test {
 protected:
  // Runs kavrin with `args` (shell words) in the test's own folder.
  Output kavrin(const std::string& args) { return kavrin_in_shell("", args); }

  // The same, the command led by `prefix` (shell words run before it, such
  // as "ulimit -f 16 && exec").
  Output kavrin_in_shell(const std::string& prefix, const std::string& args) {
    const fs::path err = user_.root() / "stderr.txt";
    testenv::CommandOutput run = testenv::run_command("cd '" + user_.root().string() + "' && " + prefix + " " +
                                                      std::string(KAVRIN_BIN) + " " + args + " 2>'" + err.string() + "'");
    return {run.status, std::move(run.output), testenv::read_file(err)};
  }

  // Runs kavrin with `name` as its program name (argv[0]) and `args`;
  // standard output and error go to files of the test's folder.
  Output kavrin_named(const std::string& name, const std::vector<std::string>& args) {
    const fs::path out = user_.root() / "named.out";
    const fs::path err = user_.root() / "named.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> texts{name};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, KAVRIN_BIN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Output o;
    int status = 0;
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.code = WEXITSTATUS(status);
    o.out = testenv::read_file(out);
    o.err = testenv::read_file(err);
    return o;
  }

  testenv::TempUserEnv user_;
};

// The files directly in `folder` whose name marks a temporary file.
std::vector<std::string> temporary_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const std::string& name : testenv::list_names(folder)) {
    if (name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(KavrinProgram, HeadlessWithoutAFolderPrintsTheUsage) {
  Output o = kavrin("--headless");
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "--headless requires a folder, or use --mock --headless for gate examples\n");
  EXPECT_EQ(o.out, "");
}

TEST_F(KavrinProgram, MockGateRunExportsAndWritesResultsAndTiming) {
  Output o = kavrin("--mock --headless --export --out r.json --startup-timing tm");
  ASSERT_EQ(o.code, 0) << o.err;
  for (const char* gate : {"C01", "C02", "C03", "C04", "C05", "C06", "S01", "S02", "S03", "S04", "S05", "S06", "E01"}) {
    EXPECT_TRUE(has_line(o.err, std::string("mock gate CLAIM-") + gate + ": detected")) << gate;
  }
  // The lasting outputs in their order, each on its own line.
  const std::regex order(
      "\nsession saved: [^\n]+\n(mock gate [^\n]+\n){13}mock gate coverage: 13/13\n"
      "exported [0-9]+ change\\(s\\)\nzip: [^\n]+\\.zip\nxlsx: [^\n]+/summary\\.xlsx\npdf: [^\n]+/chart_[0-9_]+\\.pdf\n"
      "tick-all: rows=[0-9]+ delta_adjrw=[-+][0-9]+\\.[0-9]{4} \\(lowering rows shown, not ticked: [0-9]+\\)\n"
      "complete: 21/21\n$");
  EXPECT_TRUE(std::regex_search(o.err, order)) << o.err;
  const std::string file = testenv::read_file(user_.root() / "r.json");
  EXPECT_EQ(o.out, file + "\n");
  std::size_t elements = 0;
  for (std::size_t at = 0; (at = file.find("\n  {\n", at)) != std::string::npos; ++at) ++elements;
  EXPECT_EQ(elements, 21u) << "array elements";
  const std::string timing = testenv::read_file(user_.root() / "tm");
  EXPECT_TRUE(std::regex_search(timing, std::regex("^[0-9]+\\.[0-9]{3} ms\tmain\n"))) << timing;
}

TEST_F(KavrinProgram, OutValueIsTakenUnchangedAndThreadsStillRead) {
  Output o = kavrin("--mock --headless --out --threads 8");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(has_line(o.err, "workers: build_default=30 requested=8 actual=8")) << o.err;
  EXPECT_EQ(testenv::read_file(user_.root() / "--threads") + "\n", o.out);
}

TEST_F(KavrinProgram, AdmissionsRefusedByTheDataLimitsEndTheRunWithFive) {
  testing::inflate_admission(testing::copy_demo_claims(user_.root() / "claims"));
  Output o = kavrin("--mock --headless claims --threads 4");
  EXPECT_EQ(o.code, 5) << o.err;
  EXPECT_TRUE(o.err.ends_with(
      "\ncomplete: 11/12\nrefused over the data limits: 1 admission(s); split the export into smaller sets\n"))
      << o.err;
}

TEST_F(KavrinProgram, ASetWithoutAdmissionsIsRefusedAndNothingIsSaved) {
  testing::rewrite_ipd(testing::copy_demo_claims(user_.root() / "claims"), [](std::size_t) { return false; },
                       [](std::vector<std::string>&) {});
  Output o = kavrin("--mock --headless claims --out r.json");
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "no in-patient admissions found in claims\n");
  EXPECT_EQ(o.out, "");
  EXPECT_FALSE(fs::exists(user_.root() / "r.json"));
  EXPECT_FALSE(fs::exists(user_.data_dir() / "sessions"));
}

TEST_F(KavrinProgram, ResultsFileIsReplacedWholeOrNotAtAll) {
  testing::copy_demo_claims(user_.root() / "claims");
  const fs::path results = user_.root() / "r.json";
  const std::string earlier = "[]";
  testenv::write_file(results, earlier);
  // Files may grow to 8 KiB at most (16 blocks of 512 bytes, or of 1024
  // bytes in some shells): far less than the document. With the signal
  // ignored, the write fails instead of ending the process.
  Output o = kavrin_in_shell("ulimit -f 16 && trap '' XFSZ && exec", "--mock --headless claims --out r.json");
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_TRUE(o.err.ends_with("\nwriting r.json: File too large\n")) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(testenv::read_file(results), earlier);
  EXPECT_EQ(temporary_files(user_.root()), std::vector<std::string>{});

  o = kavrin("--mock --headless claims --out r.json");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(testenv::read_file(results) + "\n", o.out);
  EXPECT_EQ(testenv::mode_of(results), 0600u);
  EXPECT_EQ(temporary_files(user_.root()), std::vector<std::string>{});
}

TEST_F(KavrinProgram, ResultsFileNamingATableBeingReadIsRefused) {
  const fs::path claims = testing::copy_demo_claims(user_.root() / "claims");
  const std::string ipd = testenv::read_file(claims / "IPD.txt");
  Output o = kavrin("--mock --headless claims --out claims/IPD.txt");
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "--out claims/IPD.txt is a file of the claim set being read\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(testenv::read_file(claims / "IPD.txt"), ipd);
  EXPECT_EQ(temporary_files(claims), std::vector<std::string>{});
}

// Started under the name "--accept-charges", kavrin is not told to accept
// charges: the quote is shown and nothing is reserved.
TEST_F(KavrinProgram, AProgramNamedLikeAnOptionDoesNotAcceptCharges) {
  fake_service::Options options;
  options.transport = fake_service::Transport::kHttp;
  auto fake = fake_service::FakeService::start(std::move(options));
  ASSERT_TRUE(fake.ok()) << fake.error();
  user_.env().set("KAVRIN_SERVICE_URL", (*fake)->base_url());
  user_.env().set("KAVRIN_SERVICE_TOKEN", std::string(testing::kToken));
  const fs::path claims = testing::copy_demo_claims(user_.root() / "claims");
  Output o = kavrin_named("--accept-charges", {"--headless", claims.string()});
  EXPECT_EQ(o.code, 4) << o.err;
  EXPECT_TRUE(o.err.ends_with("\nNo reservation made. Use --accept-charges for a fresh analysis, or --resume-run "
                              "<saved creation key> for existing work.\n"))
      << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE((*fake)->ledger().runs.empty());
  EXPECT_TRUE((*fake)->ledger().charges.empty());
  for (const auto& request : (*fake)->request_log()) EXPECT_NE(request.method + " " + request.path, "POST /v1/runs");
}

TEST_F(KavrinProgram, AFifoIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((user_.root() / "IPD.txt").c_str(), 0600), 0);
  Output o = kavrin_in_shell("exec timeout 120", "--mock --headless IPD.txt");
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "IPD.txt: not a folder, ZIP archive or claim table\n");
  EXPECT_EQ(o.out, "");
}

}  // namespace
}  // namespace kavrin::app

#endif  // KAVRIN_BIN
