// bench-libraries: analysis ingest synth_claims grouper
// Admissions per second through the analysis worker pool: a generated
// export of 100,000 admissions ($KAVRIN_BENCH_ADMISSIONS) is read and its
// records built once (not timed); each iteration then runs the pool over a
// copy of them against an engine that answers every review pass empty, with
// the built-in grouper pack, until the run's Finished event. One, two and
// four threads, and one per processor the process may use. The export is
// generated once into the benchmarks' data folder (build/release/bench/data
// or $KAVRIN_BENCH_DIR, then ingest/, shared with the ingest benchmark) and
// reused. The counter per_core is
// admissions per second divided by the worker count.
//
// mock_gate_run: the whole mock run of the built-in mock claim set in
// process, as the headless mock run does it: the grouper pack loaded, the
// gate set (written once under the bench data folder) read as a claim set,
// its engine chosen, records built, the pool of 30 workers run to the end and
// the gates checked. Target: well under a second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analysis/mock_cases.h"
#include "analysis/mock_engines.h"
#include "analysis/run_pool.h"
#include "analysis/scripted_engine.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "ingest/file_set.h"
#include "ingest/record_builder.h"
#include "bench_export.h"
#include "synth_claims.h"
#include "platform/cpu_count.h"

namespace {

const std::uint64_t kAdmissions = kavrin::bench::export_admissions();

std::filesystem::path data_dir() { return kavrin::bench::export_data_dir(); }

struct Fixture {
  std::shared_ptr<const kavrin::grouper::GrouperTables> tables;
  std::shared_ptr<const kavrin::grouper::CodeTable> codes;
  std::vector<kavrin::records::Record> records;
};

// The pack and the export's records, made once; null after an error.
const Fixture* fixture(benchmark::State& state) {
  static const auto made = []() -> kavrin::Result<Fixture, std::string> {
    auto tables = kavrin::grouper::load_grouper_pack();
    if (!tables) return kavrin::Err{tables.error().message};
    Fixture f;
    f.tables = std::make_shared<const kavrin::grouper::GrouperTables>(std::move(tables).value());
    f.codes = std::make_shared<const kavrin::grouper::CodeTable>(kavrin::grouper::collect_pack_codes(*f.tables));
    const auto dir = data_dir() / (std::to_string(kAdmissions) + "-txt");
    const auto stamp = dir / ".complete";
    if (!std::filesystem::exists(stamp)) {
      auto generated = kavrin::synth::generate_claim_tables({.admissions = kAdmissions, .seed = 42});
      auto written = kavrin::synth::write_claim_export(dir, "txt", generated);
      if (!written) return kavrin::Err{written.error()};
      std::ofstream(stamp) << "ok\n";
    }
    kavrin::ingest::FileSet set(kavrin::bench::lifted_limits());
    set.read_options.threads = 0;
    std::uint64_t budget = set.limits.max_entries;
    set.add_path(dir, budget);
    if (!set.is_ready()) return kavrin::Err{std::string("the export is not a complete claim set")};
    f.records = kavrin::ingest::build_records(set, *f.codes, {.threads = 0}).records;
    return f;
  }();
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return nullptr;
  }
  return &*made;
}

void pool(benchmark::State& state, unsigned threads) {
  const Fixture* f = fixture(state);
  if (!f) return;
  if (threads == 0) threads = kavrin::platform::usable_cpus();
  auto engine = std::make_shared<const kavrin::analysis::ScriptedEngine>(kavrin::analysis::EngineScript{});
  std::uint64_t suggestions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<kavrin::records::Record> copy = f->records;
    state.ResumeTiming();
    auto run = kavrin::analysis::run_analysis_workers(std::move(copy), threads, f->tables, f->codes, engine, nullptr);
    if (!run) {
      state.SkipWithError(run.error().c_str());
      return;
    }
    suggestions = 0;
    while (auto event = run->events.recv()) {
      if (const auto* done = std::get_if<kavrin::analysis::WorkerEvent::Done>(&event->value)) {
        suggestions += done->suggestions;
      }
      if (std::holds_alternative<kavrin::analysis::WorkerEvent::Finished>(event->value)) break;
    }
    run->join();
    // Dropping the run frees every result: the caller's business after the
    // run, not the pool's throughput.
    state.PauseTiming();
    { auto done = std::move(run); }
    state.ResumeTiming();
  }
  const double admissions = static_cast<double>(f->records.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f->records.size()));
  state.counters["admissions"] = admissions;
  state.counters["workers"] = threads;
  state.counters["per_core"] = benchmark::Counter(admissions * static_cast<double>(state.iterations()) / threads,
                                                  benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(suggestions);
}

void mock_gate_run(benchmark::State& state) {
  static const auto folder = kavrin::analysis::write_mock_gate_set_in(data_dir() / "mock-gates");
  if (!folder) {
    state.SkipWithError(folder.error().c_str());
    return;
  }
  std::uint64_t detected = 0;
  for (auto _ : state) {
    auto tables = kavrin::grouper::load_grouper_pack();
    if (!tables) {
      state.SkipWithError(tables.error().message.c_str());
      return;
    }
    auto shared_tables = std::make_shared<const kavrin::grouper::GrouperTables>(std::move(tables).value());
    auto codes = std::make_shared<const kavrin::grouper::CodeTable>(kavrin::grouper::collect_pack_codes(*shared_tables));
    auto set = kavrin::ingest::read_claim_set(std::vector<std::filesystem::path>{*folder});
    if (!set) {
      state.SkipWithError(set.error().to_string().c_str());
      return;
    }
    auto engine = kavrin::analysis::select_mock_engine(*set);
    auto records = kavrin::ingest::build_records(*set, *codes);
    auto run = kavrin::analysis::run_analysis_workers(std::move(records.records), 30, shared_tables, codes, engine,
                                                      nullptr);
    if (!run) {
      state.SkipWithError(run.error().c_str());
      return;
    }
    while (auto event = run->events.recv()) {
      if (std::holds_alternative<kavrin::analysis::WorkerEvent::Finished>(event->value)) break;
    }
    run->join();
    detected = 0;
    for (const auto& gate : kavrin::analysis::check_mock_gates(run->collect_results())) detected += gate.detected;
  }
  state.counters["gates_detected"] = static_cast<double>(detected);
}

}  // namespace

// The CPU column is the whole process's: on a shared machine, where the
// wall time of many threads says little, it shows whether the run's own
// work grows with the thread count. 2 and 4 threads show the trend.
BENCHMARK(mock_gate_run)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(pool, one_thread, 1u)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(pool, two_threads, 2u)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(pool, four_threads, 4u)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(pool, all_cores, 0u)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(3);
//
// mock_gate_run: the whole mock run of the built-in mock claim set in
// process, as the headless mock run does it: the grouper pack loaded, the
// gate set (written once under the bench data folder) read as a claim set,
// its engine chosen, records built, the pool of 30 workers run to the end and
// the gates checked. Target: well under a second.

BENCHMARK_MAIN();
