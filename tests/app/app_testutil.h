// Fixtures of the application-state tests: a spawner that keeps task bodies
// until the test runs them, and an App built in a test per-user folder with
// the grouper prepared and a claim set dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/app.h"
#include "platform/temp_env.h"

namespace kavrin::app::testing {

// Keeps every task body; run_all runs them (and the ones they start) on
// the test's thread, so each stage is deterministic.
class HeldTasks {
 public:
  Spawner spawner() {
    return [this](TaskBody body) { bodies_.push_back(std::move(body)); };
  }
  std::size_t pending() const { return bodies_.size(); }
  // Runs the body at `index` (0: the oldest) alone; those it starts wait
  // their turn.
  void run_one(std::size_t index = 0) {
    if (index >= bodies_.size()) return;
    TaskBody body = std::move(bodies_[index]);
    bodies_.erase(bodies_.begin() + static_cast<std::ptrdiff_t>(index));
    body();
  }
  void run_all() {
    while (!bodies_.empty()) {
      TaskBody body = std::move(bodies_.front());
      bodies_.pop_front();
      body();
    }
  }

 private:
  std::deque<TaskBody> bodies_;
};

Seams held_seams(HeldTasks& tasks);

// create_app with held tasks; the grouper task is run and its message
// applied.
std::unique_ptr<App> ready_app(HeldTasks& tasks, const LaunchSettings& settings);

// Drops `paths`, runs the ingest and the saved-work lookup and applies
// their messages.
void drop_and_settle(App& app, HeldTasks& tasks, const std::vector<std::filesystem::path>& paths);

// The built-in mock claim set written under `root`, as its folder.
std::filesystem::path mock_gate_folder(const std::filesystem::path& root);

// ready_app with the mock claim set (written under `root`) dropped and
// looked up: the Start screen of a full set.
std::unique_ptr<App> app_with_mock_set(HeldTasks& tasks, const std::filesystem::path& root,
                                       const LaunchSettings& settings);

// Puts `app` on the Running screen with a run of `total` admissions that
// no worker feeds: its sender is gone, so it never reports Finished.
// Returns the run's cancel flag.
std::shared_ptr<std::atomic<bool>> park_running(App& app, std::uint64_t total);

// Waits for the mock run to end and collects it.
void finish_run(App& app);

// The newest modification time among the session files.
std::filesystem::file_time_type session_file_time(const testenv::TempUserEnv& env);
// Sets every session file's time to kOldFileTime.
inline const std::filesystem::file_time_type kOldFileTime{std::chrono::hours(24)};
void age_session_files(const testenv::TempUserEnv& env);

}  // namespace kavrin::app::testing
