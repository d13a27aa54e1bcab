// bench-libraries: journal
// The request journal: update_control_index over a run of 10,000 saved
// requests (ten of them closes), the first call that reads every request
// and a repeat that unprotects only the controls; and one save_request with
// its fsyncs, in the system's temporary folder. The evidence store of runs
// of 1,000, 2,000 and 10,000 admissions of 20 rows each: storing every
// binding (commitment and evidence file per admission, then the index
// once; the goal: 10,000 under 30 s on one core), and loading one
// admission's evidence for a review pass at 1,000 and 2,000 (its own files
// and index entry: the same cost at either size).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "journal/control_index.h"
#include "evidence/evidence.h"
#include "evidence/evidence_binding.h"
#include "journal/evidence_store.h"
#include "platform/sha256.h"
#include "journal/run_folders.h"
#include "journal/run_updates.h"
#include "journal/saved_operations.h"
#include "storage/identifier.h"

namespace {

using namespace kavrin;
using namespace kavrin::journal;

constexpr int kRequests = 10'000;
constexpr int kCloses = 10;
constexpr std::uint32_t kGeneration = 3;

std::string id(std::string_view prefix, std::uint64_t n) {
  std::array<std::uint8_t, 16> bytes{};
  for (int i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return std::string(prefix) + storage::encode_id_body(bytes);
}

records::Versions versions() {
  return {"v1", "stage2-evidence-v1", "analysis-config-v1", "analysis-cloud-v1", "cloud-review-v1", "meter-v1"};
}

SavedRequest pass(std::uint64_t key) {
  SavedRequest r;
  r.operation_key = id("idk_", key);
  r.kind = OperationKind::Pass;
  r.analysis_id = id("anl_", 1);
  r.path = "/v1/analyses/" + *r.analysis_id + "/passes";
  // A pass body of a typical size: the evidence and the payload.
  r.body = fmt::format(R"({{"operation_key":"{}","recovery_generation":{},"payload":"{}"}})", r.operation_key,
                       kGeneration, std::string(3000, 'e'));
  r.versions = versions();
  r.slot_kind = "base";
  r.slot_index = 0;
  r.recovery_generation = kGeneration;
  return r;
}

// A private per-user folder; removed at exit.
struct Store {
  std::filesystem::path root;
  std::filesystem::path journal_dir;
  RunJournal run;

  Store() {
    std::string templ = (std::filesystem::temp_directory_path() / "kavrin-bench-XXXXXX").string();
    root = ::mkdtemp(templ.data());
    ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    journal_dir = root / "local" / "Kavrin" / "request-journals";
    run = *create_run(journal_dir, {id("ref_", 1)}, versions(), 1'700'000'000, kGeneration, id("idk_", 1),
                      std::nullopt);
    (void)record_reserved_run(run.folder, id("run_", 1), {{id("ref_", 1), id("anl_", 1)}}, 1'700'604'800,
                              versions());
  }
  ~Store() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Store& store() {
  static Store s;
  return s;
}

// The large run: written straight as records (each a complete journal file).
const std::filesystem::path& large_run() {
  static const std::filesystem::path folder = [] {
    Store& s = store();
    RunJournal run = *create_run(s.journal_dir, {id("ref_", 1)}, versions(), 1'700'000'000, kGeneration,
                                 id("idk_", 2), std::nullopt);
    (void)record_reserved_run(run.folder, id("run_", 1), {{id("ref_", 1), id("anl_", 1)}}, 1'700'604'800,
                              versions());
    for (int i = 0; i < kRequests; ++i) {
      SavedOperation op;
      op.request = pass(1000 + static_cast<std::uint64_t>(i));
      if (i < kCloses) {
        op.request.kind = OperationKind::Close;
        op.request.analysis_id.reset();
        op.request.slot_kind.reset();
        op.request.slot_index.reset();
        op.request.path = "/v1/runs/" + id("run_", 1) + "/close";
      }
      (void)write_saved_operation(run.folder, op);
    }
    return run.folder;
  }();
  return folder;
}

void BM_UpdateControlIndexFirst(benchmark::State& state) {
  const auto& folder = large_run();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(folder / kControlIndexName);
    state.ResumeTiming();
    auto keys = update_control_index(folder);
    if (!keys || keys->size() != kCloses) state.SkipWithError("unexpected result");
  }
  state.counters["requests"] = kRequests;
}
BENCHMARK(BM_UpdateControlIndexFirst)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UpdateControlIndexRepeat(benchmark::State& state) {
  const auto& folder = large_run();
  (void)update_control_index(folder);
  for (auto _ : state) {
    auto keys = update_control_index(folder);
    if (!keys || keys->size() != kCloses) state.SkipWithError("unexpected result");
  }
  state.counters["requests"] = kRequests;
}
BENCHMARK(BM_UpdateControlIndexRepeat)->Unit(benchmark::kMillisecond);

void BM_SaveRequest(benchmark::State& state) {
  Store& s = store();
  std::uint64_t key = 100'000;
  for (auto _ : state) {
    auto saved = save_request_locked(s.run.folder, pass(key++));
    if (!saved) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveRequest)->Unit(benchmark::kMicrosecond);

// About what a lean claim export's admission has (a 5,000-admission run's
// index is some 6.5 MB): 10,000 of them fill the run's 200,000 row
// references.
constexpr int kRowsPerAdmission = 20;

// The binding of an admission's evidence: diagnoses, procedures, drugs and
// charges, five of each.
evidence::EvidenceBinding admission_binding(int admission) {
  evidence::Evidence e;
  e.schema = "stage2-evidence-v1";
  e.sex = evidence::EvidenceSex::Female;
  e.los = 4;
  e.baseline = {"04103", 1.25, 1.5, {0, 1, 3}};
  std::uint64_t row = static_cast<std::uint64_t>(admission) * kRowsPerAdmission + 1;
  for (int i = 0; i < 5; ++i) e.diagnoses.push_back({id("row_", row++), "J189", i == 0 ? 1 : 2});
  for (int i = 0; i < 5; ++i) e.procedures.push_back({id("row_", row++), "9671"});
  for (int i = 0; i < 5; ++i)
    e.drugs.push_back({id("row_", row++), "D1", "Ceftriaxone 1 g IV", 120.0, {true, false}});
  for (int i = 0; i < 5; ++i) e.charges.push_back({id("row_", row++), "C1", 1500.0});
  const std::string bytes = *e.canonical_bytes();
  evidence::EvidenceBinding b;
  b.schema = "stage2-evidence-v1";
  b.extractor = "evidence-extract-v1";
  b.versions = versions();
  b.sha256 = platform::sha256_hex(bytes);
  b.canonical_hex = evidence::encode_hex(bytes);
  b.rows = evidence::row_map_of(e);
  return b;
}

// The pairs of the first `admissions` admissions (made once, for the
// largest run asked for).
std::vector<EvidencePair> admission_pairs(int admissions) {
  static std::vector<EvidencePair> made;
  for (int i = static_cast<int>(made.size()); i < admissions; ++i)
    made.emplace_back(id("ref_", 1 + static_cast<std::uint64_t>(i)), admission_binding(i));
  return {made.begin(), made.begin() + admissions};
}

// A new run whose reservation lists the client references of `pairs`.
RunJournal evidence_run(std::uint64_t key, const std::vector<EvidencePair>& pairs) {
  std::vector<std::string> refs;
  for (const auto& pair : pairs) refs.push_back(pair.first);
  return *create_run(store().journal_dir, refs, versions(), 1'700'000'000, kGeneration, id("idk_", key),
                     std::nullopt);
}

// A whole store: every commitment and evidence file, then the index once.
// Its time grows with the run: run it pinned to one core (taskset -c N).
void BM_StoreRunEvidence(benchmark::State& state) {
  const auto pairs = admission_pairs(static_cast<int>(state.range(0)));
  std::uint64_t key = 50'000 + static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    RunJournal run = evidence_run(key++, pairs);
    state.ResumeTiming();
    if (!store_run_evidence(run.folder, pairs)) state.SkipWithError("store failed");
    state.PauseTiming();
    std::filesystem::remove_all(run.folder);
    state.ResumeTiming();
  }
  state.counters["admissions"] = static_cast<double>(pairs.size());
}
BENCHMARK(BM_StoreRunEvidence)->Arg(1'000)->Arg(2'000)->Arg(10'000)->Unit(benchmark::kSecond)->Iterations(1);

// The check before one review pass: that admission's commitment, evidence
// file and index entry (the stored index kept in memory while its file
// stays the same), so its cost does not grow with the run.
void BM_LoadPassEvidence(benchmark::State& state) {
  const auto pairs = admission_pairs(static_cast<int>(state.range(0)));
  RunJournal run = evidence_run(60'000 + static_cast<std::uint64_t>(state.range(0)), pairs);
  if (!store_run_evidence(run.folder, pairs)) state.SkipWithError("store failed");
  // A run's passes begin after its whole-store check, when the stored
  // index has settled and is kept in memory; read within a second of its
  // writing, it is read again each time (journal/record_cache.h).
  std::this_thread::sleep_for(std::chrono::milliseconds(1'500));
  std::size_t i = 0;
  for (auto _ : state) {
    auto b = load_pass_evidence(run.folder, pairs[i++ % pairs.size()].first);
    if (!b || !*b) state.SkipWithError("load failed");
  }
  state.counters["admissions"] = static_cast<double>(pairs.size());
  std::filesystem::remove_all(run.folder);
}
BENCHMARK(BM_LoadPassEvidence)->Arg(1'000)->Arg(2'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
