// bench-libraries: app
// The review table's upkeep for 50,000 proposals (25,000 admissions with
// two each): rebuilding and sorting the review rows (by Δ AdjRW with the
// combination tie-break, and by AN), and reconciling the ticks after a
// recode. The target is one frame (16 ms). The session save that follows a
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
  return app;
}

void BM_RebuildReviewRowsByDelta(benchmark::State& state) {
  auto app = loaded_app();
  for (auto _ : state) {
    app->recompute_conflicts();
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
    app->recompute_conflicts();
    benchmark::DoNotOptimize(app->review_cells.data());
  }
}
BENCHMARK(BM_RebuildReviewRowsByAn)->Unit(benchmark::kMillisecond);

// The sort alone, over rows already built (what a header click costs
// beyond rebuilding the rows).
void BM_SortReviewRowsOnly(benchmark::State& state) {
  auto app = loaded_app();
  app->recompute_conflicts();
  const auto built = app->review_cells;
  for (auto _ : state) {
    auto cells = built;
    kavrin::app::sort_review_cells(cells, app->results, {kavrin::app::ReviewColumn::Delta, true},
                                   app->combination_cells);
    benchmark::DoNotOptimize(cells.data());
  }
}
BENCHMARK(BM_SortReviewRowsOnly)->Unit(benchmark::kMillisecond);

void BM_ReconcileTicks(benchmark::State& state) {
  auto app = loaded_app();
  app->recompute_conflicts();
  app->selected_cell = 100;
  for (auto _ : state) {
    app->reconcile_ticks();
    benchmark::DoNotOptimize(app->approved_gain);
  }
}
BENCHMARK(BM_ReconcileTicks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
