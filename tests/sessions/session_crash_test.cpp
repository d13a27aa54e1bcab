// Saves killed at random moments: a forked child saves two alternating
// sessions of one data set in a loop and is killed with SIGKILL; afterwards
// every session file reads whole as one of the two, and the history reads
// with each content at most once. Two processes archiving one session at
// once add one record.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "platform/temp_env.h"
#include "records/audit_record.h"
#include "sessions/audit_history.h"
#include "sessions/session_store.h"
#include "sessions_fixture.h"
#include "storage/protected_file.h"
#include "storage/protected_file_format.h"

namespace kavrin::sessions {
namespace {

using testenv::list_names;
using testenv::read_file;

struct Variant {
  std::vector<records::AnalysisResult> results;
  std::vector<Tick> ticks;
};

// Forks a child that runs `body` and then waits for ever; the parent gets
// its pid once the child has written its first byte to the pipe.
template <class Body>
pid_t start_child(Body body) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    body(ready[1]);
    ::_exit(0);
  }
  ::close(ready[1]);
  char c;
  if (::read(ready[0], &c, 1) != 1) pid = -pid;
  ::close(ready[0]);
  return pid;
}

TEST(SessionCrash, KilledSaverLeavesWholeFilesAndHistory) {
  testenv::TempUserEnv env(testenv::fast_temp_base());
  const auto sessions = env.data_dir() / "sessions";
  const auto audit = env.data_dir() / "audit-history";
  const SourceMap sources = testing::write_sources(env.root() / "claims", {{"IDX", "abc"}});
  const std::string key = dataset_key_text(dataset_key_of(sources));
  const Variant variants[2] = {
      {{testing::result_of("A1", 2, "RA"), testing::result_of("A2", 1, "RA")}, {{0, 1}}},
      {{testing::result_of("A1", 2, "RB"), testing::result_of("A2", 1, "RB")}, {{1, 0}, {0, 0}}},
  };
  std::mt19937 rng(2026);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  for (int round = 0; round < 200; ++round) {
    pid_t pid = start_child([&](int ready) {
      std::ostringstream quiet;
      for (unsigned i = 0;; ++i) {
        const Variant& v = variants[(i + static_cast<unsigned>(round)) % 2];
        SaveRequest request{sources, {v.results, v.ticks, {}, false, false, v.results.size()}, nullptr};
        if (!write_session(sessions, audit, request, quiet)) ::_exit(3);
        if (i == 0 && ::write(ready, "s", 1) != 1) ::_exit(4);
      }
    });
    ASSERT_GT(pid, 0) << "round " << round;
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "saver failed with status " << status << " in round " << round;

    for (const std::string& name : list_names(sessions)) {
      if (!name.ends_with(".json")) continue;
      auto content = storage::read_protected_file(sessions / name, storage::kSessionsLimit);
      ASSERT_TRUE(content) << name << " round " << round;
      auto session = SavedSession::deserialize(content->bytes);
      ASSERT_TRUE(session) << name << " round " << round;
      const bool is_a = session->results == variants[0].results && session->ticks == variants[0].ticks;
      const bool is_b = session->results == variants[1].results && session->ticks == variants[1].ticks;
      ASSERT_TRUE(is_a || is_b) << name << " round " << round;
    }
    auto history = AuditHistory::deserialize(read_file(audit / (key + ".json")));
    ASSERT_TRUE(history) << "round " << round;
    ASSERT_LE(history->records.size(), 2u);
    for (std::size_t i = 1; i < history->records.size(); ++i) {
      ASSERT_FALSE(records::same_content(history->records[0], history->records[i])) << "round " << round;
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
  auto path = write_session(sessions, audit, {sources, {results, {}, {}, false, false, 1}, nullptr}, quiet);
  ASSERT_TRUE(path) << quiet.str();
  const std::uint64_t key = dataset_key_of(sources);
  const auto history_file = audit / (dataset_key_text(key) + ".json");
  for (int round = 0; round < 10; ++round) {
    std::filesystem::remove(history_file);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (pid_t& child : children) {
      child = start_child([&](int ready) {
        ::close(go[1]);
        if (::write(ready, "r", 1) != 1) ::_exit(4);
        char c;
        if (::read(go[0], &c, 1) != 1) ::_exit(5);
        ::_exit(archive_saved_session(audit, *path, key) ? 0 : 6);
      });
      ASSERT_GT(child, 0);
    }
    ::close(go[0]);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    ::close(go[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    auto history = AuditHistory::deserialize(read_file(history_file));
    ASSERT_TRUE(history);
    EXPECT_EQ(history->records.size(), 1u) << "round " << round;
  }
}

}  // namespace
}  // namespace kavrin::sessions
