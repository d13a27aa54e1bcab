// bench-libraries: grouper
// Grouper pack load time (the built-in pack: the real Thai DRG 6.3 tables
// when the build was given KAVRIN_DRG_TABLES, else the demo tables), the
// cost of the compact lookups, and group_record throughput on two mixes:
// random admissions (many stop early as invalid) and realistic admissions
// that all group to a DRG, reported apart.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "../tests/grouper/random_admissions.h"
#include "../tests/grouper/recorded_outcomes.h"
#include "grouper/group.h"

#include "grouper/compact_tables.h"
#include "grouper/grouper_pack.h"
#include "grouper/pack_loader.h"
#include "platform/cpu_count.h"

namespace {

using namespace kavrin::grouper;

// The load as the program does it: once, on a fresh heap. Registered first
// so that it runs before the repeated loads below have churned the heap.
void BM_LoadBuiltinPackOnce(benchmark::State& state) {
  auto pack = builtin_pack();
  for (auto _ : state) {
    std::optional<kavrin::Result<GrouperTables, PackError>> tables;
    tables.emplace(load_pack(pack));
    if (!tables->ok()) state.SkipWithError(tables->error().message.c_str());
    state.PauseTiming();
    tables.reset();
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
// The realistic mix: as many admissions as a side-by-side comparison with
// other groupers used.
constexpr int kValidAdmissions = 20000;

struct GroupingData {
  GrouperTables tables;
  std::vector<kavrin::records::Record> records;  // random, partly invalid
  std::vector<kavrin::records::Record> valid;    // realistic, all valid
};

// Loaded once, shared read-only by every benchmark thread.
const GroupingData& grouping_data() {
  static const GroupingData* data = [] {
    auto tables = load_pack(builtin_pack());
    auto* d = new GroupingData{std::move(*tables), {}, {}};
    testing::RandomAdmissions gen(d->tables, 42, true);
    d->records.reserve(kAdmissions);
    for (int i = 0; i < kAdmissions; ++i) d->records.push_back(gen.next());
    testing::ValidAdmissions valid(d->tables, 1);
    d->valid.reserve(kValidAdmissions);
    for (int i = 0; i < kValidAdmissions; ++i) d->valid.push_back(valid.next());
    return d;
  }();
  return *data;
}

// group_record over one mix; with several threads each groups its own
// share of it (items/s is the total over threads).
void group_mix(benchmark::State& state, const std::vector<kavrin::records::Record>& records) {
  const GroupingData& data = grouping_data();
  const std::size_t threads = static_cast<std::size_t>(state.threads());
  const std::size_t share = records.size() / threads;
  const std::size_t begin = share * static_cast<std::size_t>(state.thread_index());
  std::size_t valid = 0;
  // One outcome refilled by every grouping, as a loop over a claim set
  // that reads each outcome before the next does.
  GroupOutcome outcome;
  for (auto _ : state) {
    for (std::size_t i = begin; i < begin + share; ++i) {
      group_record(data.tables, records[i], outcome);
      valid += outcome.valid ? 1 : 0;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * share));
  state.counters["valid_share"] = benchmark::Counter(
      static_cast<double>(valid) / static_cast<double>(state.iterations() * share),
      benchmark::Counter::kAvgThreads);
}

// 100,000 random admissions, about 40% of which stop early as invalid.
void BM_GroupRecord(benchmark::State& state) { group_mix(state, grouping_data().records); }
BENCHMARK(BM_GroupRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1);
BENCHMARK(BM_GroupRecord)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Threads(static_cast<int>(kavrin::platform::usable_cpus()));

// 20,000 realistic admissions that all group to a DRG (the mix of
// `kavrin-dev group-sample`): the figure for claim sets and regrouping.
void BM_GroupRecordValidMix(benchmark::State& state) { group_mix(state, grouping_data().valid); }
BENCHMARK(BM_GroupRecordValidMix)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1);

// The first 50 admissions of that mix over and over: their table rows stay
// in the cache, so this is the grouping work alone; the gap to the figure
// above is the wait for rows fetched from memory.
void BM_GroupRecordValidMixCached(benchmark::State& state) {
  const GroupingData& data = grouping_data();
  const std::size_t n = std::min<std::size_t>(50, data.valid.size());
  for (auto _ : state)
    for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(group_record(data.tables, data.valid[i]));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_GroupRecordValidMixCached)->Unit(benchmark::kMicrosecond);

// The property over 1,000,000 admissions of a stream: no crash, no valid
// outcome without a DRG, group_record equal to grouping a fresh case, and
// (for the built-in packs) exactly the recorded results. A violation fails the run; the digest is printed as a label.
void BM_GroupingPropertyMillion(benchmark::State& state) {
  const GroupingData& data = grouping_data();
  const auto stream = static_cast<testing::Stream>(state.range(0));
  const std::uint64_t seed = 7;
  constexpr int kCount = 1000000;
  for (auto _ : state) {
    std::string bad;
    GroupOutcome reused;
    std::string digest = testing::stream_digest(
        data.tables, stream, seed, kCount,
        [&](const kavrin::records::Record& rec, const GroupResult& r) {
          if (bad.empty() && (r.valid ? r.drg.empty() || !r.errors.empty() : r.errors.size() != 1))
            bad = "inconsistent outcome for " + kavrin::json::to_compact(rec);
          // The system's entry reuses one case per thread: it must give
          // what grouping a fresh case gives, and so must the form that
          // overwrites one outcome from record to record.
          if (bad.empty() && !(*group_record(data.tables, rec) == to_outcome(r)))
            bad = "group_record differs for " + kavrin::json::to_compact(rec);
          if (bad.empty()) {
            group_record(data.tables, rec, reused);
            if (!(reused == to_outcome(r)))
              bad = "group_record into an outcome differs for " + kavrin::json::to_compact(rec);
          }
        });
    if (!bad.empty()) {
      state.SkipWithError(bad.c_str());
      return;
    }
    auto recorded = testing::recorded_digest(stream, seed, kCount);
    if (recorded && digest != *recorded) {
      state.SkipWithError(("results differ from the recorded ones: " + digest).c_str());
      return;
    }
    state.SetLabel((recorded ? "as recorded " : "not recorded ") + digest);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_GroupingPropertyMillion)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ArgName("stream")
    ->Arg(static_cast<int>(testing::Stream::kMalformed))
    ->Arg(static_cast<int>(testing::Stream::kValid));

}  // namespace

BENCHMARK_MAIN();
