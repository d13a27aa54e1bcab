// bench-libraries: journal
// The request journal: update_control_index over a run of 10,000 saved
// requests (ten of them closes), the first call that reads every request
// and a repeat that unprotects only the controls; and one save_request with
// its fsyncs, in the system's temporary folder. The evidence store of a run
// of 2,000 admissions: storing every binding (commitment, evidence file and
// the whole index per admission) and loading one admission's evidence for a
// review pass, which reads and verifies every binding of the run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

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

constexpr int kAdmissions = 2'000;
constexpr int kRowsPerAdmission = 12;

// The binding of an admission's evidence: a few diagnoses, procedures,
// drugs and charges, as a typical admission has.
evidence::EvidenceBinding admission_binding(int admission) {
  evidence::Evidence e;
  e.schema = "stage2-evidence-v1";
  e.sex = evidence::EvidenceSex::Female;
  e.los = 4;
  e.baseline = {"04103", 1.25, 1.5, {0, 1, 3}};
  std::uint64_t row = static_cast<std::uint64_t>(admission) * kRowsPerAdmission + 1;
  for (int i = 0; i < 3; ++i) e.diagnoses.push_back({id("row_", row++), "J189", i == 0 ? 1 : 2});
  for (int i = 0; i < 3; ++i) e.procedures.push_back({id("row_", row++), "9671"});
  for (int i = 0; i < 3; ++i)
    e.drugs.push_back({id("row_", row++), "D1", "Ceftriaxone 1 g IV", 120.0, {true, false}});
  for (int i = 0; i < 3; ++i) e.charges.push_back({id("row_", row++), "C1", 1500.0});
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

const std::vector<EvidencePair>& admission_pairs() {
  static const std::vector<EvidencePair> pairs = [] {
    std::vector<EvidencePair> out;
    for (int i = 0; i < kAdmissions; ++i) out.emplace_back(id("ref_", 1 + static_cast<std::uint64_t>(i)), admission_binding(i));
    return out;
  }();
  return pairs;
}

// A new run whose reservation lists the 2,000 client references.
RunJournal evidence_run(std::uint64_t key) {
  std::vector<std::string> refs;
  for (const auto& pair : admission_pairs()) refs.push_back(pair.first);
  return *create_run(store().journal_dir, refs, versions(), 1'700'000'000, kGeneration, id("idk_", key),
                     std::nullopt);
}

void BM_StoreRunEvidence(benchmark::State& state) {
  std::uint64_t key = 50'000;
  for (auto _ : state) {
    state.PauseTiming();
    RunJournal run = evidence_run(key++);
    state.ResumeTiming();
    if (!store_run_evidence(run.folder, admission_pairs())) state.SkipWithError("store failed");
  }
  state.counters["admissions"] = kAdmissions;
}
BENCHMARK(BM_StoreRunEvidence)->Unit(benchmark::kSecond)->Iterations(1);

void BM_LoadPassEvidence(benchmark::State& state) {
  static const RunJournal run = [] {
    RunJournal r = evidence_run(60'000);
    (void)store_run_evidence(r.folder, admission_pairs());
    return r;
  }();
  std::size_t i = 0;
  for (auto _ : state) {
    auto b = load_pass_evidence(run.folder, admission_pairs()[i++ % kAdmissions].first);
    if (!b || !*b) state.SkipWithError("load failed");
  }
  state.counters["admissions"] = kAdmissions;
}
BENCHMARK(BM_LoadPassEvidence)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
