// bench-libraries: ui
// One frame of the window without a display: the logic step on an idle
// Start screen, and the logic step with the draw of a screen through ImGui
// with no renderer (a built atlas, no backend). The target is under 1 ms
// per frame. The Start screen with the sixteen tables of the built-in mock
// claim set and its summary, and the progress view of a run, target under
// 2 ms per frame (the Start screen asks the file system for sixteen sizes).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <deque>
#include <filesystem>

#include "analysis/mock_cases.h"
#include "analysis/run_pool.h"
#include "app/frame.h"
#include "ui/fonts.h"
#include "ui/screens.h"

namespace {

using namespace kavrin;

// Held task bodies are never run: the frame sees the grouper still loading.
std::unique_ptr<app::App> idle_app(std::deque<app::TaskBody>& held) {
  app::Seams seams{[&held](app::TaskBody body) { held.push_back(std::move(body)); },
                   [] { return std::chrono::steady_clock::now(); },
                   [](const std::string&) -> std::optional<std::string> { return std::nullopt; }, nullptr};
  app::LaunchSettings launch;
  launch.mock = true;
  return app::create_app(launch, std::move(seams));
}

void BM_LogicStep(benchmark::State& state) {
  std::deque<app::TaskBody> held;
  auto a = idle_app(held);
  app::FrameInput input;
  for (auto _ : state) {
    input.now += 0.016;
    benchmark::DoNotOptimize(app::frame_step(*a, input));
  }
}
BENCHMARK(BM_LogicStep);

void BM_LogicStepAndNullDraw(benchmark::State& state) {
  std::deque<app::TaskBody> held;
  auto a = idle_app(held);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1500, 940);
  io.DeltaTime = 0.016f;
  (void)ui::load_window_fonts(io);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  app::FrameInput input;
  for (auto _ : state) {
    input.now += 0.016;
    ImGui::NewFrame();
    const app::FrameView view = app::frame_step(*a, input);
    input.actions = ui::draw_frame(*a, view);
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
  ImGui::DestroyContext();
}
BENCHMARK(BM_LogicStepAndNullDraw);

// Logic step and draw of whatever screen `a` shows, per frame.
void null_draw_frames(benchmark::State& state, app::App& a) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1500, 940);
  io.DeltaTime = 0.016f;
  (void)ui::load_window_fonts(io);
  ui::apply_window_style(ImGui::GetStyle());
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  app::FrameInput input;
  for (auto _ : state) {
    input.now += 0.016;
    ImGui::NewFrame();
    const app::FrameView view = app::frame_step(a, input);
    input.actions = ui::draw_frame(a, view);
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
  ImGui::DestroyContext();
}

void BM_StartScreenWithMockSet(benchmark::State& state) {
  std::deque<app::TaskBody> held;
  auto a = idle_app(held);
  auto folder = analysis::write_mock_gate_set_in(std::filesystem::path(KAVRIN_BENCH_DATA_DIR) / "ui-mock-gates");
  if (!folder) {
    state.SkipWithError(folder.error().c_str());
    return;
  }
  auto set = std::make_shared<ingest::FileSet>(ingest::IngestLimits{});
  std::uint64_t budget = set->limits.max_entries;
  set->add_path(*folder, budget);
  a->dataset_summary = ingest::build_records_for_drop(*set);
  a->file_set = std::move(set);
  null_draw_frames(state, *a);
}
BENCHMARK(BM_StartScreenWithMockSet);

void BM_ProgressScreen(benchmark::State& state) {
  std::deque<app::TaskBody> held;
  auto a = idle_app(held);
  auto [tx, rx] = analysis::make_channel<analysis::WorkerEvent>();
  auto run = std::make_unique<analysis::RunHandle>();
  run->events = std::move(rx);
  run->cancel = std::make_shared<std::atomic<bool>>(false);
  run->total = 120;
  a->run = std::move(run);
  a->processed = 37;
  a->run_started = std::chrono::steady_clock::now();
  a->screen = app::Screen{app::ScreenKind::Running, std::nullopt, std::nullopt};
  null_draw_frames(state, *a);
}
BENCHMARK(BM_ProgressScreen);

}  // namespace

BENCHMARK_MAIN();
