// The kavrin program run as a process: the usage refusal, the whole mock
// gate run with export, results file and timing file, an --out value that
// looks like an option, and exports that are killed or run out of room.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/run_command.h"
#include "platform/temp_env.h"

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
  Output kavrin(const std::string& args) {
    const fs::path err = user_.root() / "stderr.txt";
    testenv::CommandOutput run = testenv::run_command("cd '" + user_.root().string() + "' && " + std::string(KAVRIN_BIN) + " " + args +
                                                      " 2>'" + err.string() + "'");
    return {run.status, std::move(run.output), testenv::read_file(err)};
  }

  testenv::TempUserEnv user_;
};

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

// Every file capped just below the size of one of the export's files (as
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
    std::string file;   // the export file the cap is just below, in write order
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
    const std::uintmax_t limit = sizes[i] - 1;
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
