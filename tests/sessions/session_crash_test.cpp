// Saves killed at random moments: a child process saves two alternating
// sessions of one data set in a loop and is killed with SIGKILL; afterwards
// every session file reads whole as one of the two, and the history reads
// with each content at most once. Two processes archiving one session at
// once add one record.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crash_variants.h"
#include "platform/temp_env.h"
#include "records/audit_record.h"
#include "sessions/audit_history.h"
#include "sessions/session_store.h"
#include "sessions_fixture.h"
#include "storage/protected_file.h"
#include "storage/protected_file_format.h"

// Handed to posix_spawn so that the saver runs with this process's environment.
extern char** environ;

namespace kavrin::sessions {
namespace {

using testenv::list_names;
using testenv::read_file;

// A running saver. A pid of -1 means that it did not start or ended before its first byte. The
// caller closes to_child and collects the process with waitpid.
struct Child {
  pid_t pid = -1;
  int to_child = -1;  // the child's standard input
};

// Starts the crash saver with `args` and waits for its first byte.
Child start_saver(std::vector<std::string> args) {
  // `ready` carries the child's standard output back to the test, and `input` feeds its standard
  // input.
  int ready[2], input[2];
  // The close-on-exec flag keeps these descriptors out of the started programs. The copies made by
  // dup2 at 0 and 1 do not carry the flag, so those two stay open in the child.
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(input, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  args.insert(args.begin(), KAVRIN_SESSIONS_CRASH_SAVER);
  // These pointers lead into the strings of `args`, so that vector must not change until the spawn
  // is done. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  if (::posix_spawn(&child.pid, KAVRIN_SESSIONS_CRASH_SAVER, &actions, nullptr, argv.data(), environ) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  ::close(input[0]);
  char c;
  // The parent's copies of the child's pipe ends are closed by now. If the saver dies without
  // writing, the read therefore returns 0 instead of blocking.
  if (child.pid > 0 && ::read(ready[0], &c, 1) != 1) child.pid = -1;
  ::close(ready[0]);
  child.to_child = input[1];
  return child;
}

TEST(SessionCrash, KilledSaverLeavesWholeFilesAndHistory) {
  testenv::TempUserEnv env(testenv::fast_temp_base());
  const auto sessions = env.data_dir() / "sessions";
  const auto audit = env.data_dir() / "audit-history";
  // The source does not change, so all rounds share one key and one history file.
  const SourceMap sources = testing::write_sources(env.root() / "claims", {{"IDX", "abc"}});
  const std::string key = dataset_key_text(dataset_key_of(sources));
  const auto variants = crash_test::variants();
  // A fixed seed repeats the same delays on each run, though the point where a kill lands still
  // depends on scheduling.
  std::mt19937 rng(2026);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  // The folders are not cleared between rounds, so a save starts from whatever the kill before it
  // left behind.
  for (int round = 0; round < 200; ++round) {
    Child child = start_saver({"save", sessions.string(), audit.string(), sources.at("IDX").string(),
                               std::to_string(round % 2)});
    ASSERT_GT(child.pid, 0) << "round " << round;
    ::close(child.to_child);
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    // The saver must have died from a signal. One that gave up with an error of its own would
    // otherwise pass as a killed one.
    ASSERT_TRUE(WIFSIGNALED(status)) << "saver failed with status " << status << " in round " << round;

    for (const std::string& name : list_names(sessions)) {
      // Other names, such as the lock file, are not sessions and are passed over.
      if (!name.ends_with(".json")) continue;
      auto content = storage::read_protected_file(sessions / name, storage::kSessionsLimit);
      ASSERT_TRUE(content) << name << " round " << round;
      auto session = SavedSession::deserialize(content->bytes);
      ASSERT_TRUE(session) << name << " round " << round;
      // Results and ticks are compared as a pair, so a file with the results of one variant and
      // the ticks of the other matches neither.
      const bool is_a = session->results == variants[0].results && session->ticks == variants[0].ticks;
      const bool is_b = session->results == variants[1].results && session->ticks == variants[1].ticks;
      ASSERT_TRUE(is_a || is_b) << name << " round " << round;
    }
    auto history = AuditHistory::deserialize(read_file(audit / (key + ".json")));
    ASSERT_TRUE(history) << "round " << round;
    // Just two contents are ever saved, so 200 rounds may leave at most two records, and two must
    // differ.
    ASSERT_LE(history->records.size(), 2u);
    if (history->records.size() == 2) {
      ASSERT_FALSE(records::same_content(history->records[0], history->records[1])) << "round " << round;
    }
  }
}

TEST(SessionCrash, TwoProcessesArchivingOneSessionAddOneRecord) {
  testenv::TempUserEnv env(testenv::fast_temp_base());
  const auto sessions = env.data_dir() / "sessions";
  const auto audit = env.data_dir() / "audit-history";
  const SourceMap sources = testing::write_sources(env.root() / "claims", {{"IDX", "abc"}});
  std::vector<records::AnalysisResult> results{testing::result_of("A1")};
  std::ostringstream quiet;
  // Writes the session that both children archive. This call also records it in the history, which
  // is why the loop removes that file first.
  auto path = write_session(sessions, audit, {sources, {results, {}, {}, false, false, 1}, nullptr}, quiet);
  ASSERT_TRUE(path) << quiet.str();
  const std::string key = dataset_key_text(dataset_key_of(sources));
  const auto history_file = audit / (key + ".json");
  for (int round = 0; round < 20; ++round) {
    std::filesystem::remove(history_file);
    Child children[2];
    // Both savers have reported ready before either gets its byte, so their archiving overlaps as
    // closely as possible.
    for (Child& c : children) {
      c = start_saver({"archive", audit.string(), path->string(), key});
      ASSERT_GT(c.pid, 0);
    }
    for (Child& c : children) {
      ASSERT_EQ(::write(c.to_child, "g", 1), 1);
      ::close(c.to_child);
    }
    for (Child& c : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
      // The process that finds the session already recorded must also end with success.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    auto history = AuditHistory::deserialize(read_file(history_file));
    ASSERT_TRUE(history);
    EXPECT_EQ(history->records.size(), 1u) << "round " << round;
  }
}

}  // namespace
}  // namespace kavrin::sessions
