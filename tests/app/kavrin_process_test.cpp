// The kavrin program run as a process: the usage refusal, the whole mock
// gate run with export, results file and timing file, an --out value that
// looks like an option, and exports that are killed or run out of room; the
// honest outcomes of a run: refused admissions, a set without admissions, a
// results file that is replaced whole or not at all and never replaces a
// claim table or waits on a FIFO, stray words of the command line, results
// that standard output did not take, a program name that is no option, a
// path that is no folder or file, a file-size limit with SIGXFSZ at its
// default, a per-user folder on a tmpfs that is read-only or full, and a
// paid run stopped by a lapsed lease, counted whole and named to the next
// fresh run of its set.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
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

  // What kavrin's standard output is: a file of the test's folder (read
  // back into Output::out), /dev/full, a closed descriptor, or a pipe whose
  // reading end is closed before the program starts.
  enum class Stdout { kFile, kFull, kClosed, kPipeWithoutReader };

  // Runs kavrin with `name` as its program name (argv[0]) and `args`;
  // standard error goes to a file of the test's folder, standard output as
  // `to` says. SIGPIPE is at its default in the program, whatever this
  // process does with it.
  Output kavrin_named(const std::string& name, const std::vector<std::string>& args, Stdout to = Stdout::kFile) {
    const fs::path out = user_.root() / "named.out";
    const fs::path err = user_.root() / "named.err";
    fs::remove(out);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int pipe_ends[2] = {-1, -1};
    switch (to) {
      case Stdout::kFile:
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        break;
      case Stdout::kFull:
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        break;
      case Stdout::kClosed:
        posix_spawn_file_actions_addclose(&actions, 1);
        break;
      case Stdout::kPipeWithoutReader:
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0) ADD_FAILURE() << std::strerror(errno);
        ::close(pipe_ends[0]);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
        break;
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> texts{name};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, KAVRIN_BIN, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
    Output o;
    int status = 0;
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid) {
      o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (to == Stdout::kFile) o.out = testenv::read_file(out);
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
  EXPECT_TRUE(has_line(o.err, "writing r.json: File too large")) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(testenv::read_file(results), earlier);
  EXPECT_EQ(temporary_files(user_.root()), std::vector<std::string>{});

  o = kavrin("--mock --headless claims --out r.json");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(testenv::read_file(results) + "\n", o.out);
  EXPECT_EQ(testenv::mode_of(results), 0600u);
  EXPECT_EQ(temporary_files(user_.root()), std::vector<std::string>{});
}

// Under a file-size limit, with SIGXFSZ at its default (the program
// ignores it itself): the results write fails with its error instead of
// killing the process, the earlier file stays, and the temporary files a
// killed earlier run left (beside --out, in "sessions") are gone.
TEST_F(KavrinProgram, AFileSizeLimitFailsTheWriteAndTheEarlierFileStays) {
  testing::copy_demo_claims(user_.root() / "claims");
  const fs::path results = user_.root() / "r.json";
  testenv::write_file(results, "[]");
  const fs::path stale = user_.root() / ".r.json.0123456789abcdef.tmp";
  testenv::write_file(stale, "[\n  {\"record\": {\"an\": \"6700");
  const timespec minute_ago[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), minute_ago, 0), 0);
  const fs::path sessions = user_.data_dir() / "sessions";
  fs::create_directories(sessions);
  const fs::path session_temp = sessions / ".idk_0123456789abcdefghjkmnpqrs.clinical.tmp";
  testenv::write_file(session_temp, "half a session");

  // Files may grow to 8 KiB at most (16 blocks of 512 bytes, or of 1024
  // bytes in some shells): far less than the document.
  Output o = kavrin_in_shell("ulimit -f 16 && exec", "--mock --headless claims --out r.json");
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_TRUE(has_line(o.err, "writing r.json: File too large")) << o.err;
  EXPECT_TRUE(has_line(o.err, "session not saved")) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(testenv::read_file(results), "[]");
  EXPECT_EQ(temporary_files(user_.root()), std::vector<std::string>{});
  EXPECT_EQ(temporary_files(sessions), std::vector<std::string>{});
}

// A tmpfs mounted on the per-user folder, made read-only or filled up
// after a clean run. Skips where no tmpfs can be mounted (a normal user, a
// container); HeadlessRun.ResultsSurviveAPerUserFolderThatCannotBeWritten
// proves the same with a fault-injecting file system everywhere.
TEST_F(KavrinProgram, AReadOnlyOrFullPerUserFolderKeepsTheResults) {
  const fs::path local = user_.root() / "local";
  fs::create_directories(local);
  if (::mount("tmpfs", local.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{local};
  testing::copy_demo_claims(user_.root() / "claims");
  const std::string run = "--mock --headless claims --export --threads 4 --out ";
  const Output clean = kavrin(run + "clean.json");
  ASSERT_EQ(clean.code, 0) << clean.err;
  const std::string document = testenv::read_file(user_.root() / "clean.json");
  ASSERT_EQ(clean.out, document + "\n");

  ASSERT_EQ(::mount(nullptr, local.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=4m"), 0) << std::strerror(errno);
  Output o = kavrin(run + "ro.json");
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_EQ(o.out, clean.out);
  EXPECT_EQ(testenv::read_file(user_.root() / "ro.json"), document);
  EXPECT_TRUE(std::regex_search(o.err, std::regex("\nexport: [a-z]+ " + user_.data_dir().string() +
                                                  "/[^\n]*: Read-only file system\n$")))
      << o.err;

  ASSERT_EQ(::mount(nullptr, local.c_str(), nullptr, MS_REMOUNT, "size=4m"), 0) << std::strerror(errno);
  {
    const int filler = ::open((local / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'f');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);
  }
  o = kavrin(run + "full.json");
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_EQ(o.out, clean.out);
  EXPECT_EQ(testenv::read_file(user_.root() / "full.json"), document);
  EXPECT_TRUE(std::regex_search(o.err, std::regex("\nexport: staging [^\n]+ as " + user_.data_dir().string() +
                                                  "/staging/[0-9_]+/[A-Z]+\\.txt: write: No space left on "
                                                  "device\n$")))
      << o.err;
}

// A slip on the headless command line stops the run before anything is
// read or written: a claim set after another option (it would run the
// built-in mock set instead), a misspelt option (the export would not be
// made), a word after an option's value. The word is named, escaped as
// every outside text is; the same command line without it runs.
TEST_F(KavrinProgram, StrayWordsOfTheHeadlessCommandLineAreRefusedBeforeAnythingIsRead) {
  testing::copy_demo_claims(user_.root() / "claims");
  const struct {
    std::string args;
    std::string word;
  } cases[] = {
      {"--mock --headless --export claims", "claims"},
      {"--mock --headless claims --exprot --out r.json", "--exprot"},
      {"--mock --headless claims --out r.json results.json", "results.json"},
      {"--mock claims --headless --startup-timing tm", "claims"},
      {"--headless claims --threads 4 8 --accept-charges", "8"},
      // A right-to-left override in the word: shown escaped.
      {"--mock --headless claims \"$(printf 'IPD\\342\\200\\256txt')\"", "IPD\\u{202e}txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Output o = kavrin(c.args);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "kavrin: " + c.word + " is not an option (the claim set comes right after --headless)\n");
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(fs::exists(user_.root() / "r.json"));
    EXPECT_FALSE(fs::exists(user_.root() / "tm"));
    EXPECT_FALSE(fs::exists(user_.root() / "local")) << "the per-user folder was touched";
  }
  Output o = kavrin("--mock --headless claims --export --out r.json --threads 4");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(testenv::read_file(user_.root() / "r.json") + "\n", o.out);
}

// An --out that would overwrite a claim table (of the set being read or of
// any other, by its own name or through a link), or make a new file named
// as one (which the next read of its folder would take for a table), or that is no regular file
// (a FIFO, which must never hold the run up; a device; /proc) is refused
// before any work, naming it; nothing is saved or changed. /dev/null and a
// results file beside the tables are taken.
TEST_F(KavrinProgram, AnOutThatIsAClaimTableOrNoRegularFileIsRefusedBeforeAnyWork) {
  const fs::path claims = testing::copy_demo_claims(user_.root() / "claims");
  const fs::path other = testing::copy_demo_claims(user_.root() / "other");
  fs::rename(other / "IPD.txt", other / "ipd2567.TXT");
  testenv::write_file(other / "Dru01.DBF", "a dBase table of another export");
  ASSERT_EQ(::symlink((other / "ipd2567.TXT").c_str(), (user_.root() / "r.json").c_str()), 0);
  ASSERT_EQ(::mkfifo((user_.root() / "pipe.json").c_str(), 0600), 0);
  const std::string table = " is a claim table; name another file";
  const std::string no_file = "; name a regular file or /dev/null";
  const struct {
    std::string out;
    std::string refusal;
  } cases[] = {
      {"claims/IPD.txt", table},
      {"other/ipd2567.TXT", table},
      {"other/Dru01.DBF", table},
      {"other/idx02.txt", table},
      {"r.json", table},
      {"pipe.json", " is a FIFO" + no_file},
      {"/dev/full", " is a device" + no_file},
      {"/proc/self/status", " is in /proc" + no_file},
      // Standard output is the test's pipe here.
      {"/dev/stdout", " is a FIFO" + no_file},
  };
  const auto tables = [&] {
    std::map<std::string, std::string> bytes;
    for (const fs::path& folder : {claims, other})
      for (const auto& entry : fs::directory_iterator(folder)) bytes[entry.path()] = testenv::read_file(entry.path());
    return bytes;
  };
  const auto before = tables();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    Output o = kavrin_in_shell("exec timeout 120", "--mock --headless claims --export --out " + c.out);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "--out " + c.out + c.refusal + "\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(tables(), before);
    EXPECT_FALSE(fs::exists(user_.data_dir() / "sessions"));
  }
  EXPECT_EQ(fs::status(user_.root() / "pipe.json").type(), fs::file_type::fifo);
  for (const std::string out : {"/dev/null", "claims/results.json"}) {
    Output o = kavrin("--mock --headless claims --threads 4 --out " + out);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(o.out.starts_with("[\n  {")) << out;
  }
}

// Without a per-user folder (no LOCALAPPDATA or XDG_DATA_HOME, and HOME
// unset or relative) nothing the run does could be kept: it does no work,
// exit 2, and says what to set.
TEST_F(KavrinProgram, WithoutAPerUserFolderTheRunDoesNoWorkAndSaysWhatToSet) {
  testing::copy_demo_claims(user_.root() / "claims");
  const std::string no_folder = "no per-user folder: set LOCALAPPDATA, XDG_DATA_HOME or HOME to an absolute path\n";
  const struct {
    std::string environment;
    std::string args;
    std::string err;
  } cases[] = {
      {"-u HOME", "--mock --headless claims --export --out r.json", no_folder},
      {"HOME=home", "--headless claims --accept-charges", no_folder},
      {"-u HOME", "--mock --headless", "creating mock gate examples: " + no_folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment + " " + c.args);
    Output o = kavrin_in_shell("exec env -u LOCALAPPDATA -u XDG_DATA_HOME " + c.environment, c.args);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(fs::exists(user_.root() / "r.json"));
  }
}

// Results that never reached standard output (a full disk, a closed
// descriptor, a reader that went away: SIGPIPE is ignored; a file-size
// limit) are no success: the reason is said, the session is saved and the
// export made all the same, --out holds the whole document, no "complete"
// line claims otherwise, and the run ends with 1.
TEST_F(KavrinProgram, ResultsThatStandardOutputDidNotTakeAreSaidAndEndTheRunWithOne) {
  const fs::path claims = testing::copy_demo_claims(user_.root() / "claims");
  const std::vector<std::string> run = {"--mock", "--headless", claims.string(), "--threads", "4", "--export",
                                        "--out", (user_.root() / "r.json").string()};
  const Output clean = kavrin_named("kavrin", run);
  ASSERT_EQ(clean.code, 0) << clean.err;
  ASSERT_EQ(testenv::read_file(user_.root() / "r.json") + "\n", clean.out);
  const struct {
    Stdout to;
    const char* reason;
  } cases[] = {{Stdout::kFull, "No space left on device"},
               {Stdout::kClosed, "Bad file descriptor"},
               {Stdout::kPipeWithoutReader, "Broken pipe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    fs::remove(user_.root() / "r.json");
    Output o = kavrin_named("kavrin", run, c.to);
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_TRUE(has_line(o.err, std::string("writing the results to standard output: ") + c.reason)) << o.err;
    EXPECT_NE(o.err.find("\nsession saved: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("\nzip: "), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("\ncomplete: "), std::string::npos) << o.err;
    EXPECT_EQ(testenv::read_file(user_.root() / "r.json") + "\n", clean.out);
  }
  // Files may grow to 8 KiB at most: far less than the document.
  Output o = kavrin_in_shell("ulimit -f 16 && exec", "--mock --headless claims --threads 4 >big.out");
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_TRUE(has_line(o.err, "writing the results to standard output: File too large")) << o.err;
  EXPECT_EQ(o.err.find("\ncomplete: "), std::string::npos) << o.err;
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

// A paid run whose lease lapses at its first review pass, on one worker:
// the end line counts every admission of the run without a complete
// result, those that never started too. A fresh run of the set is then
// told, before the quote, of the unfinished run and how to continue it;
// once that run is continued to its end, a fresh run is told nothing.
TEST_F(KavrinProgram, AStoppedPaidRunIsCountedWholeAndAFreshRunOfItsSetIsToldOfIt) {
  fake_service::Options options;
  options.transport = fake_service::Transport::kHttp;
  auto fake = fake_service::FakeService::start(std::move(options));
  ASSERT_TRUE(fake.ok()) << fake.error();
  fake_service::FakeService* service = fake->get();
  user_.env().set("KAVRIN_SERVICE_URL", service->base_url());
  user_.env().set("KAVRIN_SERVICE_TOKEN", std::string(testing::kToken));
  const fs::path claims = testing::copy_demo_claims(user_.root() / "claims");
  auto lapsed = std::make_shared<std::atomic<bool>>(false);
  service->set_request_hooks(fake_service::RequestHooks{
      [service, lapsed](std::size_t, const fake_service::LoggedRequest& r) {
        if (r.method == "POST" && r.path.ends_with("/passes") && !lapsed->exchange(true)) service->let_leases_lapse();
        return fake_service::Arrival::kServe;
      },
      {}});
  const Output stopped = kavrin_named("kavrin", {"--headless", claims.string(), "--accept-charges", "--threads", "1"});
  service->set_request_hooks({});
  EXPECT_EQ(stopped.code, 4) << stopped.err;
  ASSERT_EQ(service->ledger().runs.size(), 1u);
  const std::string key = service->ledger().runs[0].creation_key;
  std::smatch complete, incomplete;
  ASSERT_TRUE(std::regex_search(stopped.err, complete, std::regex("\ncomplete: ([0-9]+)/12\n"))) << stopped.err;
  ASSERT_TRUE(std::regex_search(stopped.err, incomplete,
                                std::regex("\nincomplete: ([0-9]+) admission\\(s\\) without a complete result: "
                                           "(67[0-9]+, )*67[0-9]+\n")))
      << stopped.err;
  EXPECT_EQ(std::stoi(incomplete[1]), 12 - std::stoi(complete[1]));
  // More than those that said they ended: some never started.
  const std::regex event_line("\n[0-9]+/12 AN=");
  const auto ended =
      std::distance(std::sregex_iterator(stopped.err.begin(), stopped.err.end(), event_line), std::sregex_iterator());
  EXPECT_GT(std::stoi(incomplete[1]), ended) << stopped.err;

  const std::string told = "claim set has an unfinished paid run " + key + ": continue it with --resume-run " + key +
                           " (a fresh run is charged again)";
  Output fresh = kavrin_named("kavrin", {"--headless", claims.string()});
  EXPECT_EQ(fresh.code, 4) << fresh.err;
  EXPECT_NE(fresh.err.find("\n" + told + "\nservice quote: "), std::string::npos) << fresh.err;

  const Output continued = kavrin_named(
      "kavrin", {"--headless", claims.string(), "--resume-run", key, "--resume-released", "--accept-charges"});
  EXPECT_EQ(continued.code, 0) << continued.err;
  fresh = kavrin_named("kavrin", {"--headless", claims.string()});
  EXPECT_EQ(fresh.code, 4) << fresh.err;
  EXPECT_EQ(fresh.err.find("unfinished paid run"), std::string::npos) << fresh.err;
  EXPECT_EQ(service->ledger().runs.size(), 1u);
}

TEST_F(KavrinProgram, AFifoIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((user_.root() / "IPD.txt").c_str(), 0600), 0);
  Output o = kavrin_in_shell("exec timeout 120", "--mock --headless IPD.txt");
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "IPD.txt: not a folder, ZIP archive or claim table\n");
  EXPECT_EQ(o.out, "");
}

// The folders directly inside `dir`, sorted; none when it does not exist.
std::vector<std::string> subfolders(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Starts kavrin with `args`, standard output and error into files of
// `logs`; with a limit, every file it writes is capped at that many bytes
// (writes past it fail with EFBIG, as on a full disk).
pid_t start_kavrin(const std::vector<std::string>& args, const fs::path& logs,
                   std::optional<rlim_t> file_limit = std::nullopt) {
  std::vector<std::string> argv_text{KAVRIN_BIN};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = (logs / "stdout.txt").string();
  const std::string err = (logs / "stderr.txt").string();
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (!::freopen(out.c_str(), "w", stdout) || !::freopen(err.c_str(), "w", stderr)) ::_exit(126);
  if (file_limit) {
    const rlimit limit{*file_limit, *file_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    ::signal(SIGXFSZ, SIG_IGN);  // kept across exec: the write fails instead
  }
  ::execv(KAVRIN_BIN, argv.data());
  ::_exit(127);
}

int wait_for(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A whole export folder of the mock gate run: the archive passes `unzip
// -tq`, the workbook is a readable archive, the list and the report are
// there.
void expect_whole_export(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  const std::string stamp = folder.filename().string().substr(std::string("export_").size(), 15);
  EXPECT_EQ(names, (std::vector<std::string>{"applied_changes.txt", "chart_" + stamp + ".pdf",
                                             "export_" + stamp + ".zip", "summary.xlsx"}));
  for (const std::string& archive : {"export_" + stamp + ".zip", std::string("summary.xlsx")})
    EXPECT_EQ(testenv::run_command("unzip -tq '" + (folder / archive).string() + "' >/dev/null").status, 0) << archive;
  EXPECT_GT(fs::file_size(folder / "applied_changes.txt"), 0u);
  EXPECT_EQ(testenv::run_command("qpdf --check '" + (folder / ("chart_" + stamp + ".pdf")).string() + "' >/dev/null")
                .status,
            0);
}

// kavrin killed at moments spread over its export: "exports" never holds a
// torn folder, only whole ones; the dead export's staging folder (plain
// copies of the claim tables) is gone after the next start.
TEST_F(KavrinProgram, KilledExportsLeaveWholeFoldersOrNoneAndTheNextStartSweeps) {
  const fs::path data = user_.data_dir();
  const fs::path staging = data / "staging";
  const fs::path exports = data / "exports";
  const std::vector<std::string> run = {"--mock", "--headless", "--export"};

  // How long an export takes here: from its staging folder's appearance to
  // the end of the run.
  auto export_started = [&](pid_t child) {
    for (;;) {
      if (!subfolders(staging).empty()) return true;
      if (::waitpid(child, nullptr, WNOHANG) == child) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
  pid_t clean = start_kavrin(run, user_.root());
  ASSERT_TRUE(export_started(clean));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_for(clean), 0) << testenv::read_file(user_.root() / "stderr.txt");
  const auto span =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(subfolders(exports).size(), 1u);

  std::mt19937 random(2024);
  std::uniform_int_distribution<long> moment(0, span);
  int left_behind = 0;
  for (int kill = 0; kill < 8; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const pid_t child = start_kavrin(run, user_.root());
    if (export_started(child)) {
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      ::kill(child, SIGKILL);
    }
    wait_for(child);
    for (const std::string& name : subfolders(exports)) expect_whole_export(exports / name);

    left_behind += !subfolders(staging).empty();
    Output next = kavrin("--headless");  // a start that only prints the usage
    EXPECT_EQ(next.code, 2);
    EXPECT_EQ(subfolders(staging), std::vector<std::string>{});
  }
  // The kills fell inside exports: their staging folders were there to sweep.
  EXPECT_GT(left_behind, 0);
}

// Every file capped below the size of one of the export's files (as
// a disk that fills up): the run ends with exit 1 and the "export:" line
// naming the step that did not fit, and leaves no export folder and no
// staging folder.
TEST_F(KavrinProgram, AnExportThatRunsOutOfRoomLeavesNothing) {
  const fs::path data = user_.data_dir();
  const std::vector<std::string> run = {"--mock", "--headless", "--export"};
  ASSERT_EQ(wait_for(start_kavrin(run, user_.root())), 0) << testenv::read_file(user_.root() / "stderr.txt");
  ASSERT_EQ(subfolders(data / "exports").size(), 1u);
  const fs::path folder = data / "exports" / subfolders(data / "exports").front();
  const std::string stamp = folder.filename().string().substr(std::string("export_").size(), 15);
  // What the run writes before the export's own files (the gate tables,
  // their staged copies, the list) must fit under a cap; a session that
  // does not fit is only not saved.
  std::uintmax_t before = fs::file_size(folder / "applied_changes.txt");
  for (const auto& entry : fs::recursive_directory_iterator(data / "mock-gates"))
    if (entry.is_regular_file()) before = std::max(before, entry.file_size());
  before += before / 4;  // the rewritten IDX table may be a little longer

  struct Cap {
    std::string file;   // the export file the cap is below, in write order
    std::string shown;  // the failing step's line
  };
  const std::vector<Cap> caps = {
      {"summary.xlsx", "export: writing [^ ]+/staging/[0-9_]+/summary\\.xlsx: [^\n]+"},
      {"export_" + stamp + ".zip",
       "export: writing [^ ]+/staging/[0-9_]+/export/export_[0-9_]+\\.zip: write: File too large"},
      {"chart_" + stamp + ".pdf",
       "export: writing [^ ]+/staging/[0-9_]+/export/chart_[0-9_]+\\.pdf: write: File too large"}};
  std::vector<std::uintmax_t> sizes;
  for (const Cap& cap : caps) sizes.push_back(fs::file_size(folder / cap.file));
  fs::remove_all(data / "exports");

  int tried = 0;
  for (std::size_t i = 0; i < caps.size(); ++i) {
    // Some way below the file's size: the workbook's deflated parts carry
    // the time of the run, so its size changes by a few bytes from run to
    // run, and a cap one byte below the clean run's can let it through.
    const std::uintmax_t limit = sizes[i] - std::max<std::uintmax_t>(64, sizes[i] / 32);
    // Only a cap that stops this file first: everything before it fits.
    bool first = limit >= before;
    for (std::size_t j = 0; j < i; ++j) first = first && sizes[j] <= limit;
    if (!first) continue;
    ++tried;
    SCOPED_TRACE(caps[i].file + " capped at " + std::to_string(limit));
    EXPECT_EQ(wait_for(start_kavrin(run, user_.root(), limit)), 1);
    const std::string err = testenv::read_file(user_.root() / "stderr.txt");
    EXPECT_TRUE(std::regex_search(err, std::regex("(^|\n)" + caps[i].shown + "\n"))) << err;
    EXPECT_EQ(subfolders(data / "exports"), std::vector<std::string>{});
    EXPECT_EQ(subfolders(data / "staging"), std::vector<std::string>{});
  }
  EXPECT_GT(tried, 0) << "no export file is larger than what the run writes before it";
}

}  // namespace
}  // namespace kavrin::app

#endif  // KAVRIN_BIN
