// Processes that die or race: a child that runs a journal script is killed
// at each of its file-system steps in turn, and two processes record
// different job identifiers for one request.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "journal/control_index.h"
#include "journal/crash_script_testutil.h"
#include "journal/fs_doubles.h"
#include "journal/journal_testutil.h"
#include "journal/recovery_chain.h"
#include "journal/run_folders.h"
#include "journal/run_updates.h"
#include "journal/saved_operations.h"

namespace kavrin::journal {
namespace {

using namespace testing;
using storage::JournalError;

// Each step is killed in the middle of its first write (nothing of it is in
// place yet); a step that writes more than one file is also killed just
// before its last rename (all but its last file in place: the staged run
// folder not yet moved, the recovery written and the pass not yet linked).
std::vector<int> kill_points(const std::vector<ScriptStep>& steps) {
  JournalEnv env;
  CountingFileSystem fs;
  std::vector<int> points;
  for (const ScriptStep& step : steps) {
    const int first = fs.calls + 1;
    EXPECT_TRUE(step.run(env.journal_dir(), fs)) << step.name;
    points.push_back(first);
    // One file costs two writes, a sync, a rename and a folder sync.
    if (fs.calls - first + 1 > 5) points.push_back(fs.calls - 1);
  }
  return points;
}

TEST(JournalCrash, KilledAtEveryStepTheScriptContinuesWithoutLosingOrChangingARequest) {
  const std::vector<ScriptStep> steps = journal_script();
  const auto expected = journal_script_requests();
  int kills = 0;
  const std::vector<int> points = kill_points(steps);
  ASSERT_EQ(points.size(), steps.size() + 2);
  for (int kill_at : points) {
    JournalEnv env;
    const std::filesystem::path dir = env.journal_dir();
    const std::filesystem::path folder = env.run_folder(1);
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(progress[0]);
      KillingFileSystem fs(kill_at);
      for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!steps[i].run(dir, fs)) ::_exit(10 + static_cast<int>(i));
        char c = static_cast<char>(i);
        if (::write(progress[1], &c, 1) != 1) ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(progress[1]);
    std::size_t completed = 0;
    char c;
    while (::read(progress[0], &c, 1) == 1) ++completed;
    ::close(progress[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "step " << WEXITSTATUS(status) - 10 << " failed";
    ++kills;
    SCOPED_TRACE(::testing::Message() << "killed at call " << kill_at << " after " << completed << " steps");

    // Nothing completed is lost; no key maps to another request.
    for (std::size_t i = 0; i < completed; ++i) EXPECT_TRUE(steps[i].done(folder)) << steps[i].name;
    if (std::filesystem::exists(folder)) {
      for (const std::string& name : testenv::list_names(folder)) {
        if (!name.ends_with(".request") || name == id("idk_", 1) + ".request") continue;
        const std::string key = name.substr(0, name.size() - 8);
        auto op = read_saved_operation(folder, key);
        ASSERT_TRUE(op) << name;
        EXPECT_EQ(op->request, expected.at(key)) << name;
      }
    }
    auto runs = list_runs(dir);
    ASSERT_TRUE(runs);
    EXPECT_LE(runs->size(), 1u);
    if (!runs->empty()) {
      EXPECT_EQ(runs->front().created_at, kCreatedAt);
    }

    // The same script continues from here to the end.
    for (const ScriptStep& step : steps) ASSERT_TRUE(step.run(dir, platform::real_file_system())) << step.name;
    for (const ScriptStep& step : steps) EXPECT_TRUE(step.done(folder)) << step.name;
    EXPECT_EQ(resolve_recovery_chain(folder, id("idk_", 10))->job_id, id("job_", 2));
    EXPECT_EQ(*update_control_index(folder), (std::vector<std::string>{id("idk_", 12)}));
  }
  EXPECT_EQ(kills, static_cast<int>(points.size()));
}

TEST(JournalRace, TwoProcessesRecordingDifferentJobIdsOneWins) {
  for (int round = 0; round < 4; ++round) {
    JournalEnv env;
    RunJournal run = env.reserve();
    ASSERT_TRUE(save_request_locked(run.folder, pass_request(10, 1)));
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
      children[i] = ::fork();
      ASSERT_GE(children[i], 0);
      if (children[i] == 0) {
        ::close(go[1]);
        char c;
        if (::read(go[0], &c, 1) != 1) ::_exit(4);
        auto r = record_job_id(run.folder, id("idk_", 10), id("job_", 1 + static_cast<std::uint64_t>(i)));
        ::_exit(r ? 0 : r.error() == JournalError::Mismatch ? 1 : 3);
      }
    }
    ::close(go[0]);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    ::close(go[1]);
    int codes[2];
    for (int i = 0; i < 2; ++i) {
      int status = 0;
      ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
      ASSERT_TRUE(WIFEXITED(status));
      codes[i] = WEXITSTATUS(status);
    }
    ASSERT_TRUE((codes[0] == 0 && codes[1] == 1) || (codes[0] == 1 && codes[1] == 0))
        << codes[0] << " " << codes[1];
    const std::uint64_t winner = codes[0] == 0 ? 1 : 2;
    EXPECT_EQ(read_saved_operation(run.folder, id("idk_", 10))->job_id, id("job_", winner));
  }
}

}  // namespace
}  // namespace kavrin::journal
