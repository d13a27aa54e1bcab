// bench-libraries: grouper
// Grouper pack load time (the built-in pack: the real Thai DRG 6.3 tables
// when the build was given KAVRIN_DRG_TABLES, else the demo tables) and the
// cost of the compact lookups.
#include <benchmark/benchmark.h>

#include "grouper/compact_tables.h"
#include "grouper/grouper_pack.h"
#include "grouper/pack_loader.h"

namespace {

using namespace kavrin::grouper;

// The load as the program does it: once, on a fresh heap. Registered first
// so that it runs before the repeated loads below have churned the heap.
void BM_LoadBuiltinPackOnce(benchmark::State& state) {
  auto pack = builtin_pack();
  for (auto _ : state) {
    auto tables = load_pack(pack);
    if (!tables.ok()) state.SkipWithError(tables.error().message.c_str());
    state.PauseTiming();
    { auto drop = std::move(tables); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadBuiltinPackOnce)->Unit(benchmark::kMillisecond)->Iterations(1);

// Repeated loads (includes dropping the previous tables).
void BM_LoadBuiltinPack(benchmark::State& state) {
  auto pack = builtin_pack();
  for (auto _ : state) {
    auto tables = load_pack(pack);
    if (!tables.ok()) state.SkipWithError(tables.error().message.c_str());
    benchmark::DoNotOptimize(tables);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pack.size()));
}
BENCHMARK(BM_LoadBuiltinPack)->Unit(benchmark::kMillisecond);

void BM_ReadSectionsOnly(benchmark::State& state) {
  auto pack = builtin_pack();
  for (auto _ : state) {
    auto sections = read_pack_sections(pack);
    benchmark::DoNotOptimize(sections);
  }
}
BENCHMARK(BM_ReadSectionsOnly)->Unit(benchmark::kMillisecond);

void BM_CollectPackCodes(benchmark::State& state) {
  auto tables = load_pack(builtin_pack());
  for (auto _ : state) benchmark::DoNotOptimize(collect_pack_codes(*tables));
}
BENCHMARK(BM_CollectPackCodes)->Unit(benchmark::kMillisecond);

void BM_CompactLookups(benchmark::State& state) {
  auto tables = load_pack(builtin_pack());
  const GrouperTables& t = *tables;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dc_surg_entry(t, "06", "6A", "4701", false));
    benchmark::DoNotOptimize(dc_age_entry(t, "A510", 0, "F"));
    benchmark::DoNotOptimize(is_excluded_pair(t, "J189", "J180"));
    benchmark::DoNotOptimize(dcl_weight(t, "0150", "J189"));
  }
}
BENCHMARK(BM_CompactLookups);

}  // namespace

BENCHMARK_MAIN();
