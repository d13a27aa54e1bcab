// bench-libraries: journal
// The request journal: update_control_index over a run of 10,000 saved
// requests (ten of them closes), the first call that reads every request
// and a repeat that unprotects only the controls; and one save_request with
// its fsyncs, in the system's temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "journal/control_index.h"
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

}  // namespace

BENCHMARK_MAIN();
