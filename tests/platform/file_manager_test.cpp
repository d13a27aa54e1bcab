// Showing a folder in the file manager: a fake "xdg-open" first on PATH
// records what it was given and which descriptors it holds.
#include "platform/file_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/temp_env.h"

namespace kavrin::platform {
namespace {

// What the fake program wrote: its pid, its arguments, the signals it
// ignores (the SigIgn mask of its status) and its open descriptors with
// their targets (listed by a child, ls, so that the listing itself opens
// nothing in the fake).
struct FakeReport {
  pid_t pid = 0;
  std::vector<std::string> args;
  std::uint64_t ignored_signals = 0;
  std::vector<std::pair<std::string, std::string>> fds;
};

class FileManager : public ::testing::Test {
 protected:
  FileManager() {
    bin_ = env_.root() / "bin";
    std::filesystem::create_directories(bin_);
    script_ = bin_ / "xdg-open";
    {
      std::ofstream s(script_);
      s << "#!/bin/sh\n"
           "out=\"$FAKE_XDG_OUT\"\n"
           "{\n"
           "  echo \"$$\"\n"
           "  for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done\n"
           "  grep '^SigIgn:' /proc/$$/status\n"
           "  ls -l /proc/$$/fd/\n"
           "} >\"$out.tmp\"\n"
           "mv \"$out.tmp\" \"$out\"\n";
    }
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
    report_path_ = env_.root() / "report";
    vars_.set("FAKE_XDG_OUT", report_path_.string());
    const char* path = std::getenv("PATH");
    vars_.set("PATH", bin_.string() + ":" + (path ? path : "/usr/bin:/bin"));
  }

  // Waits up to 30 s for the fake's report.
  std::optional<FakeReport> wait_report() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(report_path_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(report_path_);
    if (!in) return std::nullopt;
    FakeReport r;
    std::string line;
    std::getline(in, line);
    r.pid = static_cast<pid_t>(std::stol(line));
    while (std::getline(in, line)) {
      if (line.rfind("arg ", 0) == 0) {
        r.args.push_back(line.substr(4));
      } else if (line.rfind("SigIgn:", 0) == 0) {
        r.ignored_signals = std::stoull(line.substr(7), nullptr, 16);
      } else if (const std::size_t arrow = line.find(" -> "); arrow != std::string::npos) {
        // "lrwx------ 1 user user 64 <date> 3 -> /path" from ls -l
        const std::size_t space = line.rfind(' ', arrow - 1);
        r.fds.emplace_back(line.substr(space + 1, arrow - space - 1), line.substr(arrow + 4));
      }
    }
    return r;
  }

  // True once /proc no longer lists `pid` (it was reaped); waits up to 30 s.
  static bool reaped(pid_t pid) {
    const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::filesystem::exists(proc) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !std::filesystem::exists(proc);
  }

  testenv::TempUserEnv env_;
  testenv::ScopedEnv vars_;
  std::filesystem::path bin_, script_, report_path_;
};

TEST_F(FileManager, OneWholeArgumentNoInheritedDescriptorAndTheChildIsReaped) {
  const auto folder = env_.root() / "Kavrin data" / "exports with spaces";
  std::filesystem::create_directories(folder);
  // A descriptor opened without close-on-exec, as a careless library might:
  // the file manager must not get it.
  const auto lock = env_.root() / "journal.lock";
  const int leaked = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(leaked, 0);

  open_folder_in_explorer(folder);
  const std::optional<FakeReport> report = wait_report();
  ::close(leaked);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->args, std::vector<std::string>{folder.string()});
  std::map<std::string, std::string> fds(report->fds.begin(), report->fds.end());
  EXPECT_EQ(fds["0"], "/dev/null");
  EXPECT_EQ(fds["2"], "/dev/null");
  for (const auto& [fd, target] : report->fds) {
    // Only the null device, the fake's own report and script may be open.
    const bool own = target == "/dev/null" || target == report_path_.string() + ".tmp" ||
                     target == std::filesystem::canonical(script_).string();
    EXPECT_TRUE(own) << "fd " << fd << " -> " << target;
  }
  EXPECT_TRUE(reaped(report->pid)) << "the child was left as a zombie";
}

TEST_F(FileManager, AProgramThatCannotBeStartedIsNoChild) {
  EXPECT_EQ(spawn_detached("kavrin-no-such-program", {"x"}), std::nullopt);
  vars_.set("PATH", (env_.root() / "empty").string());
  open_folder_in_explorer(env_.root());  // nothing on PATH: silently nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(report_path_));
}

TEST_F(FileManager, TheSpawnedPidIsTheChildThatRan) {
  const std::optional<pid_t> pid = spawn_detached("xdg-open", {"a", "b c", ""});
  ASSERT_TRUE(pid.has_value());
  const std::optional<FakeReport> report = wait_report();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->pid, *pid);
  EXPECT_EQ(report->args, (std::vector<std::string>{"a", "b c", ""}));
  EXPECT_TRUE(reaped(*pid));
}

// This process ignores SIGPIPE and SIGXFSZ so that failed writes are said
// instead of ending it; the file manager gets them at their default.
TEST_F(FileManager, TheChildHasTheSignalsThisProcessIgnoresAtTheirDefault) {
  struct sigaction ignore{}, old_pipe{}, old_size{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_size), 0);
  const std::optional<pid_t> pid = spawn_detached("xdg-open", {"x"});
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGXFSZ, &old_size, nullptr);
  ASSERT_TRUE(pid.has_value());
  const std::optional<FakeReport> report = wait_report();
  ASSERT_TRUE(report.has_value());
  const auto bit = [](int signal) { return std::uint64_t{1} << (signal - 1); };
  EXPECT_EQ(report->ignored_signals & (bit(SIGPIPE) | bit(SIGXFSZ)), 0u) << std::hex << report->ignored_signals;
  EXPECT_TRUE(reaped(*pid));
}

}  // namespace
}  // namespace kavrin::platform
