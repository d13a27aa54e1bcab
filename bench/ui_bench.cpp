// bench-libraries: ui synth_claims
// One frame of the window without a display: the logic step on an idle
// Start screen, and the logic step with the draw of a screen through ImGui
// with no renderer (a built atlas, no backend). The target is under 1 ms
// per frame; the Audit screen with 5,000 rows and the Review screen with
// 50,000 rows, under 4 ms per frame each. Going from the Review screen to
// the Audit screen of a mock run of 5,000 generated admissions: no frame
// over 100 ms while the findings are built (counter max_frame_ms). The Start screen with the sixteen
// tables of the built-in mock claim set and its summary, and the progress
// view of a run, target under 2 ms per frame (the Start screen asks the file
// system for sixteen sizes).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>

#include "analysis/mock_cases.h"
#include "analysis/mock_engines.h"
#include "analysis/run_pool.h"
#include "app/frame.h"
#include "grouper/grouper_pack.h"
#include "ingest/record_builder.h"
#include "synth_claims.h"
#include "ui/fonts.h"
#include "ui/screens.h"
#include "bench_dir.h"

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

// An ImGui context of the window's size, fonts and style that draws into
// nothing: a frame's cost is the layout and the vertex lists.
void begin_null_imgui() {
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
}

// Logic step and draw of whatever screen `a` shows, per frame.
void null_draw_frames(benchmark::State& state, app::App& a) {
  begin_null_imgui();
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

void BM_LogicStepAndNullDraw(benchmark::State& state) {
  std::deque<app::TaskBody> held;
  auto a = idle_app(held);
  null_draw_frames(state, *a);
}
BENCHMARK(BM_LogicStepAndNullDraw);

// 5,000 findings like the encounter, equipment and PA rows of a large
// claim: the correction texts are laid out once and kept while the
// findings and the width stay; only the rows in view are drawn.
checks::AuditRows audit_rows_of(std::size_t count) {
  checks::AuditRows audit;
  for (std::size_t i = 0; i < count; ++i) {
    checks::ClaimFinding f;
    f.an = "6701" + std::to_string(100000 + i);
    f.scheme = i % 3 == 0 ? std::optional<std::string>("ucs") : std::nullopt;
    f.title = i % 2 == 0 ? "รวมการรักษาผู้ป่วยนอกเข้ากับการนอนโรงพยาบาล เพราะมารับบริการภายในวันเดียวกับวันที่รับไว้"
                         : "แยกการนอนโรงพยาบาลที่ซ้อนกันออกเป็นสองครั้ง";
    f.detail = "วันที่รับไว้ซ้อนกับช่วงการนอนโรงพยาบาลครั้งก่อนของผู้ป่วยรายเดียวกัน ตรวจสอบวันที่จำหน่าย";
    if (i % 4 == 0) f.fix_key = "OverlapStay|" + f.an + "|1";
    if (i % 5 == 1) {
      f.lines = {equipment::FindingText{"ราคาที่เบิกสูงกว่าเพดานของ "}, equipment::FindingCited{"บัญชี ก", "ประกาศ"},
                 equipment::FindingText{" ให้เบิกตามอัตรา"}};
    }
    audit.rows.push_back(std::move(f));
  }
  return audit;
}

void BM_AuditScreen5000Rows(benchmark::State& state) {
  std::deque<app::TaskBody> held;
  auto a = idle_app(held);
  a->screen = app::Screen{app::ScreenKind::Audit, std::nullopt, audit_rows_of(5000)};
  null_draw_frames(state, *a);
}
BENCHMARK(BM_AuditScreen5000Rows)->Unit(benchmark::kMillisecond);

// The Review screen with 50,000 proposal rows (25,000 admissions with two
// proposals each), the first selected: one logic step and one draw with no
// renderer. Only the rows in view are laid out, so the target is under
// 4 ms per frame whatever the row count.
void BM_ReviewScreenFiftyThousandRows(benchmark::State& state) {
  std::deque<app::TaskBody> held;
  auto a = idle_app(held);
  constexpr std::uint64_t kAdmissions = 25000;
  a->results.resize(kAdmissions);
  for (std::uint64_t r = 0; r < kAdmissions; ++r) {
    records::AnalysisResult& result = a->results[r];
    result.record.an = "67" + std::to_string(1000000 + r);
    result.record.diagnoses.push_back(records::Diagnosis{"J189", 1, std::nullopt});
    for (int k = 0; k < 2; ++k) {
      records::Suggestion s;
      s.kind = k == 0 ? "add_sdx" : "refine_sdx";
      s.current_code = k == 0 ? std::nullopt : std::optional<std::string>("E11");
      s.proposed_code = k == 0 ? "E119" : "E118";
      s.adjrw_before = 1.0;
      s.adjrw_after = 1.0 + 0.01 * static_cast<double>(r % 50);
      s.delta_adjrw = s.adjrw_after - s.adjrw_before;
      s.confidence = "high";
      result.suggestions.push_back(std::move(s));
      a->review_cells.emplace_back(r, static_cast<std::uint64_t>(k));
    }
  }
  ++a->results_generation;
  a->selected_cell = 0;
  a->screen = app::Screen{app::ScreenKind::Review, std::nullopt, std::nullopt};

  null_draw_frames(state, *a);
  state.counters["rows"] = static_cast<double>(a->review_cells.size());
}
BENCHMARK(BM_ReviewScreenFiftyThousandRows)->Unit(benchmark::kMillisecond);

// A mock run of 5,000 generated admissions, analysed once: the tables, the
// pack and the results; empty after an error (`error` says which).
struct MockRun5000 {
  std::shared_ptr<const ingest::FileSet> files;
  std::shared_ptr<const grouper::GrouperTables> tables;
  std::shared_ptr<const grouper::CodeTable> codes;
  std::vector<records::AnalysisResult> results;
  std::string error;
};

const MockRun5000& mock_run_5000() {
  static const MockRun5000 made = [] {
    MockRun5000 m;
    const auto dir = kavrin::bench::data_dir() / "ui-audit-5000";
    if (!std::filesystem::exists(dir / ".complete")) {
      auto written = synth::write_claim_export(dir, "txt", synth::generate_claim_tables({.admissions = 5000, .seed = 42}));
      if (!written) {
        m.error = written.error();
        return m;
      }
      std::ofstream(dir / ".complete") << "ok\n";
    }
    auto set = std::make_shared<ingest::FileSet>(ingest::IngestLimits{});
    std::uint64_t budget = set->limits.max_entries;
    set->add_path(dir, budget);
    auto tables = grouper::load_grouper_pack();
    if (!set->is_ready() || !tables) {
      m.error = "the generated set or the grouper pack cannot be used";
      return m;
    }
    m.tables = std::make_shared<const grouper::GrouperTables>(std::move(tables).value());
    m.codes = std::make_shared<const grouper::CodeTable>(grouper::collect_pack_codes(*m.tables));
    auto run = analysis::run_analysis_workers(ingest::build_records(*set, *m.codes).records, 30, m.tables, m.codes,
                                              analysis::select_mock_engine(*set), nullptr);
    if (!run) {
      m.error = run.error();
      return m;
    }
    while (auto event = run->events.recv()) {
      if (std::holds_alternative<analysis::WorkerEvent::Finished>(event->value)) break;
    }
    run->join();
    m.results = run->collect_results();
    m.files = std::move(set);
    return m;
  }();
  return made;
}

// One iteration: the click on "ต่อไป" of the Review screen, then frames
// (logic step and null draw) until the Audit table is drawn. The encounter
// check runs on its own thread as in the window.
void BM_ReviewToAudit5000Admissions(benchmark::State& state) {
  const MockRun5000& m = mock_run_5000();
  if (!m.error.empty()) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  app::Seams seams = app::production_seams(nullptr);
  app::LaunchSettings launch;
  launch.mock = true;
  auto a = app::create_app(launch, std::move(seams));
  while (a->grouper_rx) a->poll_grouper();  // the app's own pack, ready before the frames
  a->file_set = m.files;
  a->analysed_sources = m.files->sources;
  a->results = m.results;
  ++a->results_generation;

  begin_null_imgui();
  app::FrameInput input;
  double worst = 0.0;
  std::uint64_t frames = 0, iterations = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    a->screen = app::Screen{app::ScreenKind::Review, std::nullopt, std::nullopt};
    a->shown_screen = app::screen_index(a->screen);
    a->screen_entered_at = input.now - 1.0;
    input.actions = {};
    input.actions.review_next = true;
    do {
      input.now += 0.016;
      const auto start = std::chrono::steady_clock::now();
      ImGui::NewFrame();
      const app::FrameView view = app::frame_step(*a, input);
      input.actions = ui::draw_frame(*a, view);
      ImGui::Render();
      benchmark::DoNotOptimize(ImGui::GetDrawData());
      worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      ++frames;
    } while (!a->screen.audit);
    rows = a->screen.audit->rows.size();
    ++iterations;
  }
  ImGui::DestroyContext();
  state.counters["max_frame_ms"] = worst;
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(std::max<std::uint64_t>(iterations, 1));
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ReviewToAudit5000Admissions)->Unit(benchmark::kMillisecond);

void BM_StartScreenWithMockSet(benchmark::State& state) {
  std::deque<app::TaskBody> held;
  auto a = idle_app(held);
  auto folder = analysis::write_mock_gate_set_in(kavrin::bench::data_dir() / "ui-mock-gates");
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
