// bench-libraries: app
// The review table's upkeep for 50,000 proposals (25,000 admissions with
// two each): rebuilding and sorting the review rows (by Δ AdjRW with the
// combination tie-break, and by AN), reconciling the ticks after a recode,
// ticking, and the first build after new results. The target is one frame (16 ms). The session save that follows a
// reconcile is switched off (read-only results): it is file work, measured
// by the sessions benchmark. No grouper is loaded, so the combinations use
// the stored deltas and nothing is regrouped.
#include <benchmark/benchmark.h>

#include <string>

#include "app/app.h"

namespace {

using kavrin::app::App;

constexpr std::size_t kAdmissions = 25'000;
constexpr std::size_t kPerAdmission = 2;

std::unique_ptr<App> loaded_app() {
  auto app = std::make_unique<App>();
  app->read_only_reason = "benchmark";
  app->results.reserve(kAdmissions);
  for (std::size_t i = 0; i < kAdmissions; ++i) {
    kavrin::records::AnalysisResult r;
    r.record.an = "AN" + std::to_string(i * 7919 % kAdmissions);
    r.record.diagnoses.push_back({"I10", 1, std::nullopt});
    for (std::size_t k = 0; k < kPerAdmission; ++k) {
      kavrin::records::Suggestion s;
      s.record_an = r.record.an;
      s.kind = k == 0 ? "add_sdx" : "refine_sdx";
      if (k == 1) s.current_code = "I10";
      s.proposed_code = k == 0 ? "E119" : "I119";
      s.confidence = (i + k) % 3 == 0 ? "high" : "medium";
      s.delta_adjrw = static_cast<double>((i * 31 + k * 17) % 1000) / 1000.0;
      s.valid = true;
      r.suggestions.push_back(std::move(s));
    }
    app->results.push_back(std::move(r));
  }
  app->refresh_combinations();
  for (std::size_t i = 0; i < kAdmissions; i += 10) {
    app->tick_set.insert({i, 0});
    app->tick_order.push_back({i, 0});
  }
  // The rows and the gain as the review screen first shows them; the
  // benchmarks below measure what follows (BM_FirstBuildOfReviewRows
  // measures this step).
  app->recompute_conflicts();
  app->approved_gain = app->compute_approved_gain();
  return app;
}

// Each timed body is one named function, so that on a busy machine
// callgrind can count exactly its instructions:
//   valgrind --tool=callgrind --toggle-collect='*timed_rebuild*' app_bench
//     --benchmark_filter=BM_RebuildReviewRowsByDelta --benchmark_min_time=0
[[gnu::noinline]] void timed_rebuild(App& app) { app.recompute_conflicts(); }
[[gnu::noinline]] void timed_reconcile(App& app) { app.reconcile_ticks(); }
[[gnu::noinline]] void timed_toggle(App& app) { app.toggle_tick(5, 1); }
[[gnu::noinline]] void timed_sort(std::vector<kavrin::app::CellRef>& cells, const App& app,
                                  const std::vector<bool>& in_combination) {
  kavrin::app::sort_review_cells(cells, app.results, {kavrin::app::ReviewColumn::Delta, true}, in_combination);
}
[[gnu::noinline]] void timed_first_build(App& app) {
  ++app.results_generation;  // as when the results are replaced
  app.refresh_combinations();
  app.recompute_conflicts();
}

void BM_RebuildReviewRowsByDelta(benchmark::State& state) {
  auto app = loaded_app();
  for (auto _ : state) {
    timed_rebuild(*app);
    benchmark::DoNotOptimize(app->review_cells.data());
  }
  state.counters["rows"] = static_cast<double>(app->review_cells.size());
}
BENCHMARK(BM_RebuildReviewRowsByDelta)->Unit(benchmark::kMillisecond);

void BM_RebuildReviewRowsByAn(benchmark::State& state) {
  auto app = loaded_app();
  app->sort_column = kavrin::app::ReviewColumn::An;
  app->sort_descending = false;
  for (auto _ : state) {
    timed_rebuild(*app);
    benchmark::DoNotOptimize(app->review_cells.data());
  }
}
BENCHMARK(BM_RebuildReviewRowsByAn)->Unit(benchmark::kMillisecond);

// The sort alone, over rows already built (what a header click costs
// beyond rebuilding the rows).
void BM_SortReviewRowsOnly(benchmark::State& state) {
  auto app = loaded_app();
  const auto built = app->review_cells;
  std::vector<bool> in_combination;
  for (const auto& cell : built) in_combination.push_back(app->combination_cells.contains(cell));
  for (auto _ : state) {
    auto cells = built;
    timed_sort(cells, *app, in_combination);
    benchmark::DoNotOptimize(cells.data());
  }
}
BENCHMARK(BM_SortReviewRowsOnly)->Unit(benchmark::kMillisecond);

// A reconcile as after a recode or its undo: one proposal is replaced in
// place (its code and delta alternate), then the ticks are reconciled.
void BM_ReconcileTicks(benchmark::State& state) {
  auto app = loaded_app();
  app->selected_cell = 100;
  kavrin::records::Suggestion& edited = app->results[kAdmissions / 2].suggestions[0];
  const kavrin::records::Suggestion analysed = edited;
  kavrin::records::Suggestion recoded = edited;
  recoded.proposed_code = "E112";
  recoded.delta_adjrw = 0.25;
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    edited = flip ? recoded : analysed;
    timed_reconcile(*app);
    benchmark::DoNotOptimize(app->approved_gain);
  }
}
BENCHMARK(BM_ReconcileTicks)->Unit(benchmark::kMillisecond);

// The first build after the results arrive (a new run or an opened saved
// result): every row's offered proposals and best combination are worked
// out, which later rebuilds reuse.
void BM_FirstBuildOfReviewRows(benchmark::State& state) {
  auto app = loaded_app();
  for (auto _ : state) {
    timed_first_build(*app);
    benchmark::DoNotOptimize(app->review_cells.data());
  }
}
BENCHMARK(BM_FirstBuildOfReviewRows)->Unit(benchmark::kMillisecond);

// One tick and untick with 2,500 ticks standing (the approved gain is
// recomputed each time).
void BM_ToggleTick(benchmark::State& state) {
  auto app = loaded_app();
  for (auto _ : state) {
    timed_toggle(*app);
    benchmark::DoNotOptimize(app->approved_gain);
  }
}
BENCHMARK(BM_ToggleTick)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
