// What a kill test cannot show: every file or folder the journal moves into
// place has its folder synced before the step returns, and every move of a
// request save happens while the run's lock is held.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "journal/crash_script_testutil.h"
#include "journal/fs_doubles.h"
#include "journal/journal_testutil.h"
#include "journal/saved_operations.h"

namespace kavrin::journal {
namespace {

using namespace testing;
using MoveEvent = RecordingFileSystem::Event;

TEST(JournalMoves, EveryStepSyncsTheFolderOfEachMoveBeforeItReturns) {
  JournalEnv env;
  RecordingFileSystem fs;
  for (const ScriptStep& step : journal_script()) {
    SCOPED_TRACE(step.name);
    const std::size_t first = fs.events.size();
    ASSERT_TRUE(step.run(env.journal_dir(), fs));
    const std::vector<MoveEvent> events(fs.events.begin() + static_cast<std::ptrdiff_t>(first), fs.events.end());
    int moves = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].kind != MoveEvent::Kind::Move) continue;
      ++moves;
      const std::filesystem::path folder = events[i].path.parent_path();
      // A sync before the move does not make the new name durable.
      const bool synced = std::any_of(events.begin() + static_cast<std::ptrdiff_t>(i) + 1, events.end(),
                                      [&](const MoveEvent& e) {
                                        return e.kind == MoveEvent::Kind::FolderSync && e.path == folder;
                                      });
      EXPECT_TRUE(synced) << events[i].path << " moved into place, " << folder << " not synced after it";
    }
    EXPECT_GT(moves, 0) << "the step moved nothing into place through the file system";
  }
  // The run folder itself is one of the moves: the staging folder moved to
  // its name in the journal folder, which was synced after it.
  const auto folder_move = std::find_if(fs.events.begin(), fs.events.end(), [&](const MoveEvent& e) {
    return e.kind == MoveEvent::Kind::Move && e.path == env.run_folder(1);
  });
  ASSERT_NE(folder_move, fs.events.end());
  EXPECT_TRUE(std::any_of(folder_move + 1, fs.events.end(), [&](const MoveEvent& e) {
    return e.kind == MoveEvent::Kind::FolderSync && e.path == env.journal_dir();
  }));
}

TEST(RequestSaveLock, HeldAtEveryMoveOfTheSave) {
  struct Case {
    const char* name;
    // Prepares the run with the real file system.
    std::function<void(const RunJournal&)> before;
    // The save under test, through `fs`: "ok" or the error's name.
    std::function<std::string(const RunJournal&, platform::FileSystem& fs)> save;
  };
  const auto with_pass = [](const RunJournal& run) {
    ASSERT_TRUE(save_request_locked(run.folder, pass_request(10, 1)));
  };
  const std::vector<Case> cases = {
      {"save_request_locked, a new pass", [](const RunJournal&) {},
       [](const RunJournal& run, platform::FileSystem& fs) {
         return kind_of(save_request_locked(run.folder, pass_request(10, 1), fs));
       }},
      {"save_request_locked, a new close", [](const RunJournal&) {},
       [](const RunJournal& run, platform::FileSystem& fs) {
         return kind_of(save_request_locked(run.folder, control_request(OperationKind::Close, 12, id("run_", 1)), fs));
       }},
      {"save_new_request_locked", [](const RunJournal&) {},
       [](const RunJournal& run, platform::FileSystem& fs) {
         return kind_of(save_new_request_locked(run.folder, pass_request(10, 1), fs));
       }},
      {"record_job_id", with_pass,
       [](const RunJournal& run, platform::FileSystem& fs) {
         return kind_of(record_job_id(run.folder, id("idk_", 10), id("job_", 1), fs));
       }},
      {"record_job_id, the same job again", [&](const RunJournal& run) {
         with_pass(run);
         ASSERT_TRUE(record_job_id(run.folder, id("idk_", 10), id("job_", 1)));
       },
       [](const RunJournal& run, platform::FileSystem& fs) {
         return kind_of(record_job_id(run.folder, id("idk_", 10), id("job_", 1), fs));
       }},
      {"record_job_id from a reading without the lock", with_pass,
       [](const RunJournal& run, platform::FileSystem& fs) {
         auto before = read_saved_operation(run.folder, id("idk_", 10));
         if (!before) return kind_of(before);
         return kind_of(record_job_id(run.folder, id("idk_", 10), id("job_", 1), &*before, fs));
       }},
      {"record_job_id from a reading that went stale", with_pass,
       [](const RunJournal& run, platform::FileSystem& fs) {
         auto before = read_saved_operation(run.folder, id("idk_", 10));
         if (!before) return kind_of(before);
         // Another writer records the job meanwhile: the staged record is
         // dropped and the locked reading is written instead.
         if (auto other = record_job_id(run.folder, id("idk_", 10), id("job_", 1)); !other) return kind_of(other);
         return kind_of(record_job_id(run.folder, id("idk_", 10), id("job_", 1), &*before, fs));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JournalEnv env;
    RunJournal run = env.reserve();
    c.before(run);
    LockProbingFileSystem fs;
    EXPECT_EQ(c.save(run, fs), "ok");
    EXPECT_GT(fs.moves, 0);
    EXPECT_EQ(fs.unlocked_moves, std::vector<std::filesystem::path>{});
  }
}

}  // namespace
}  // namespace kavrin::journal
