// bench-libraries: grouper
// Grouper pack load time (the built-in pack: the real Thai DRG 6.3 tables
// when the build was given KAVRIN_DRG_TABLES, else the demo tables), the
// cost of the compact lookups, and group_record throughput.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "../tests/grouper/random_admissions.h"
#include "grouper/group.h"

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

// ---- Grouping ----

constexpr int kAdmissions = 100000;

struct GroupingData {
  GrouperTables tables;
  std::vector<kavrin::records::Record> records;
};

// Loaded once, shared read-only by every benchmark thread.
const GroupingData& grouping_data() {
  static const GroupingData* data = [] {
    auto tables = load_pack(builtin_pack());
    auto* d = new GroupingData{std::move(*tables), {}};
    testing::RandomAdmissions gen(d->tables, 42, true);
    d->records.reserve(kAdmissions);
    for (int i = 0; i < kAdmissions; ++i) d->records.push_back(gen.next());
    return d;
  }();
  return *data;
}

// group_record over 100,000 generated admissions; with several threads
// each groups its own share of them (items/s is the total over threads).
void BM_GroupRecord(benchmark::State& state) {
  const GroupingData& data = grouping_data();
  const std::size_t threads = static_cast<std::size_t>(state.threads());
  const std::size_t share = data.records.size() / threads;
  const std::size_t begin = share * static_cast<std::size_t>(state.thread_index());
  std::size_t valid = 0;
  for (auto _ : state) {
    for (std::size_t i = begin; i < begin + share; ++i) {
      auto outcome = group_record(data.tables, data.records[i]);
      valid += outcome->valid ? 1 : 0;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * share));
  state.counters["valid_share"] = benchmark::Counter(
      static_cast<double>(valid) / static_cast<double>(state.iterations() * share),
      benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_GroupRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1);
BENCHMARK(BM_GroupRecord)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));

// The property over 1,000,000 random, largely malformed admissions: no
// crash, and no valid outcome without a DRG. A violation fails the run.
void BM_GroupingPropertyMillion(benchmark::State& state) {
  const GroupingData& data = grouping_data();
  for (auto _ : state) {
    testing::RandomAdmissions gen(data.tables, 7, false);
    for (int i = 0; i < 1000000; ++i) {
      kavrin::records::Record rec = gen.next();
      auto outcome = group_record(data.tables, rec);
      if (outcome->valid ? outcome->drg.empty() || !outcome->errors.empty()
                         : outcome->errors.size() != 1) {
        state.SkipWithError(("inconsistent outcome for " + kavrin::json::to_compact(rec)).c_str());
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_GroupingPropertyMillion)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
