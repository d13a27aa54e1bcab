/*
 * Builds App objects for tests and walks them through their early stages. An App made here hands
 * its background work to HeldTasks, so nothing queued happens until run_all, and nothing it
 * produced shows in the App until the matching poll call applies the message. The helpers
 * therefore go start, run_all, poll, in that order. The analysis run is the exception: finish_run
 * polls against real time and runs no held task.
 */
#include "app/app_testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "analysis/channel.h"
#include "analysis/mock_cases.h"
#include "analysis/run_pool.h"

namespace kavrin::app::testing {

Seams held_seams(HeldTasks& tasks) {
  // The clock stands still at the epoch and the environment lookup finds nothing. The spawner
  // keeps a pointer to `tasks`, which must outlive its use by the App.
  return Seams{tasks.spawner(), [] { return std::chrono::steady_clock::time_point{}; },
               [](const std::string&) -> std::optional<std::string> { return std::nullopt; }, nullptr};
}

std::unique_ptr<App> ready_app(HeldTasks& tasks, const LaunchSettings& settings) {
  auto app = create_app(settings, held_seams(tasks));
  tasks.run_all();
  app->poll_grouper();
  return app;
}

void drop_and_settle(App& app, HeldTasks& tasks, const std::vector<std::filesystem::path>& paths) {
  app.start_ingest(paths);
  tasks.run_all();
  app.poll_ingest();
  (void)app.lookup_saved_work();
  // The first run_all stopped at an empty queue, so work queued by the lookup needs a pass of its
  // own.
  tasks.run_all();
  app.poll_lookup();
}

std::filesystem::path mock_gate_folder(const std::filesystem::path& root) {
  auto folder = analysis::write_mock_gate_set_in(root / "mock-gates");
  EXPECT_TRUE(static_cast<bool>(folder));
  // After a failed write the test goes on with an empty path, since ASSERT cannot be used in a
  // function returning a value.
  return folder ? *folder : std::filesystem::path{};
}

std::unique_ptr<App> app_with_mock_set(HeldTasks& tasks, const std::filesystem::path& root,
                                       const LaunchSettings& settings) {
  auto app = ready_app(tasks, settings);
  drop_and_settle(*app, tasks, {mock_gate_folder(root)});
  return app;
}

std::shared_ptr<std::atomic<bool>> park_running(App& app, std::uint64_t total) {
  auto [tx, rx] = analysis::make_channel<analysis::WorkerEvent>();
  auto handle = std::make_unique<analysis::RunHandle>();
  handle->events = std::move(rx);
  handle->cancel = std::make_shared<std::atomic<bool>>(false);
  handle->total = total;
  // Copied before the handle is moved into the App, since `handle` is null afterwards.
  auto flag = handle->cancel;
  app.run = std::move(handle);
  app.screen = Screen{ScreenKind::Running, std::nullopt, std::nullopt};
  return flag;
}

void finish_run(App& app) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // On reaching the deadline this returns without failing, so the caller has to check the App's
  // state.
  while (!app.poll_run() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::filesystem::file_time_type session_file_time(const testenv::TempUserEnv& env) {
  std::optional<std::filesystem::file_time_type> newest;
  for (const auto& e : std::filesystem::directory_iterator(env.data_dir() / "sessions")) {
    if (e.path().extension() != ".json") continue;  // not the folder's lock file
    const auto t = std::filesystem::last_write_time(e.path());
    if (!newest || t > *newest) newest = t;
  }
  // Without a .json file the result is the default time value.
  return newest.value_or(std::filesystem::file_time_type{});
}

}  // namespace kavrin::app::testing

namespace kavrin::app::testing {

void age_session_files(const testenv::TempUserEnv& env) {
  for (const auto& e : std::filesystem::directory_iterator(env.data_dir() / "sessions")) {
    if (e.path().extension() == ".json") std::filesystem::last_write_time(e.path(), kOldFileTime);
  }
}

}  // namespace kavrin::app::testing
