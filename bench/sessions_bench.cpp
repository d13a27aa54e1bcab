// bench-libraries: sessions
// The results document of a headless run and the compact results list of a
// saved session, written from 100,000 analysis results: throughput in MB of
// written text per second. Then a saved session of those results: the first
// save of a data set, a save over an earlier one of the same day (which
// reads and archives it), and reopening it, with the peak memory reopening
// takes beside the file's size. Each result is a typical admission (a few coded
// rows of each kind, claim evidence, Thai names) with two proposals, one of
// them edited by hand.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "records/analysis_result.h"
#include "sessions/results_output.h"
#include "sessions/session_store.h"
#include "bench_dir.h"

namespace {

using namespace kavrin::records;

AnalysisResult typical_result() {
  AnalysisResult r;
  r.analysis_versions = Versions{"v2", "2026-01", "cfg-7", "rules-31", "sg-4", "pol-2"};
  Record& rec = r.record;
  rec.an = "680000001";
  rec.hn = "HN000123";
  rec.age = 64;
  rec.age_days = 23400;
  rec.sex = "2";
  rec.los = 5;
  rec.admit = "20260701";
  rec.discharge = "20260705";
  rec.time_adm = "0830";
  rec.time_dsc = "1415";
  rec.disch_status = "2";
  rec.disch_type = "1";
  rec.leaveday = 0;
  rec.hcode = "10670";
  rec.inscl = "UCS";
  rec.ward = "W01";
  for (int i = 0; i < 5; ++i) rec.diagnoses.push_back({"E11" + std::to_string(i), i == 0 ? 1 : 2, std::nullopt});
  for (int i = 0; i < 2; ++i) rec.procedures.push_back({"862" + std::to_string(i), "20260702"});
  for (int i = 0; i < 6; ++i) rec.drugs.push_back({"D00" + std::to_string(i), "ยาเม็ดทดสอบ 500 มก.", 12.5 * i + 0.25});
  for (int i = 0; i < 5; ++i) rec.charges.push_back({std::to_string(i + 1), 150.25 * i + 35.0, "20260702"});
  for (int i = 0; i < 2; ++i) rec.services.push_back({"2", "100" + std::to_string(i), 1.0, 1200.0, std::nullopt});
  ClaimEvidence ce;
  ce.iop_complete = true;
  ce.dru_complete = true;
  for (int i = 0; i < 2; ++i) {
    ce.procedures.push_back({"86.2" + std::to_string(i), "20260702", "0900", "20260702", "0930", true, "ว12345"});
  }
  for (int i = 0; i < 3; ++i) {
    ClaimDrug d;
    d.code = "D00" + std::to_string(i);
    d.standard_code = "1000" + std::to_string(i);
    d.name = "ยาเม็ดทดสอบ 500 มก.";
    d.amount = 3.0;
    d.date = "20260702";
    d.unit = "TAB";
    d.sig_text = "วันละ 3 ครั้ง หลังอาหาร";
    ce.drugs.push_back(d);
  }
  rec.claim_evidence = ce;
  r.baseline_drg = "04530";
  r.baseline_rw = 1.2345;
  r.baseline_adjrw = 1.1876;
  r.baseline_valid = true;
  r.baseline_pcl = 2;
  Suggestion s;
  s.record_an = rec.an;
  s.kind = "add_sdx";
  s.proposed_code = "J189";
  s.evidence = "ผลเอกซเรย์ปอดพบฝ้าขาว";
  s.evidence_refs = {"DIAG:E110", "DRU:3"};
  s.rationale = "พบหลักฐานปอดอักเสบจากผลเอกซเรย์และการให้ยาปฏิชีวนะ";
  s.confidence = "high";
  s.drg_before = "04530";
  s.drg_after = "04520";
  s.rw_before = 1.2345;
  s.rw_after = 1.5678;
  s.adjrw_before = 1.1876;
  s.adjrw_after = 1.4987;
  s.delta_rw = 0.3333;
  s.delta_adjrw = 0.3111;
  s.valid = true;
  s.origin = "pass 1";
  r.suggestions.push_back(s);
  Suggestion edited = s;
  edited.proposed_code = "J181";
  edited.origin = "manual";
  edited.manual_original.emplace(s);
  r.suggestions.push_back(edited);
  r.llm_passes = 5;
  r.proposed_total = 3;
  r.dropped["cloud_finalize"] = 1;
  r.dropped_detail.push_back(DroppedProposal::from_suggestion("cloud_finalize", s));
  r.optimal_rows = std::vector<kavrin::json::usize>{0, 1};
  r.rules_executed = {{"original", "R0"}, {"pass 1", "R1"}, {"finalize", "R9"}};
  return r;
}

const std::vector<AnalysisResult>& results() {
  static const std::vector<AnalysisResult> all = [] {
    constexpr std::size_t kCount = 100000;
    std::vector<AnalysisResult> out(kCount, typical_result());
    for (std::size_t i = 0; i < kCount; ++i) {
      out[i].record.an = std::to_string(680000000 + i);
      out[i].baseline_adjrw = 0.5 + static_cast<double>(i % 977) / 311.0;
    }
    return out;
  }();
  return all;
}

// One untimed write first: the figures are those of a process that has
// written a document before. The very first write of a process also pays
// for the fresh pages of its output, which on a virtual machine can cost
// more than the writing itself.
template <class Write>
void run_writer(benchmark::State& state, Write write) {
  const auto& input = results();
  benchmark::DoNotOptimize(write(input).size());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write(input);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_PrintResultsPretty(benchmark::State& state) {
  run_writer(state, [](const auto& r) { return kavrin::sessions::print_results_pretty(r); });
}
BENCHMARK(BM_PrintResultsPretty)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_WriteResultsCompact(benchmark::State& state) {
  run_writer(state, [](const auto& r) { return write_results_compact(r); });
}
BENCHMARK(BM_WriteResultsCompact)->Unit(benchmark::kMillisecond)->Iterations(4);

// The results of a saved session: the typical admission without its claim
// evidence and hand edit, so that 100,000 of them stay within the 256 MiB
// a session file may hold (100,000 full typical results take about 540 MB).
const std::vector<AnalysisResult>& session_results() {
  static const std::vector<AnalysisResult> all = [] {
    std::vector<AnalysisResult> out = results();
    for (auto& r : out) {
      r.record.claim_evidence.reset();
      r.suggestions.pop_back();
      r.dropped_detail.clear();
    }
    return out;
  }();
  return all;
}

// A per-user folder of its own in the benchmarks' data folder, with one
// small claim table as the data set.
struct SessionBenchEnv {
  std::filesystem::path root;
  std::filesystem::path sessions;
  std::filesystem::path audit;
  kavrin::sessions::SourceMap sources;
  SessionBenchEnv() {
    root = kavrin::bench::data_dir() / "sessions";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "claims");
    ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    sessions = root / "local" / "Kavrin" / "sessions";
    audit = root / "local" / "Kavrin" / "audit-history";
    std::ofstream(root / "claims" / "IDX.txt") << "AN|DIAG|DXTYPE\n680000001|E110|1\n";
    sources["IDX"] = root / "claims" / "IDX.txt";
  }
  std::optional<std::filesystem::path> save() {
    std::ostringstream err;
    auto saved = kavrin::sessions::write_session(
        sessions, audit, {sources, {session_results(), {}, {}, false, false, session_results().size()}, nullptr},
        err);
    if (!saved) std::fputs(err.str().c_str(), stderr);
    return saved;
  }
};

SessionBenchEnv& session_env() {
  static SessionBenchEnv env;
  return env;
}

void BM_SaveSessionFirst(benchmark::State& state) {
  auto& env = session_env();
  session_results();  // built once, outside the timed saves
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(env.sessions);
    std::filesystem::remove_all(env.audit);
    state.ResumeTiming();
    if (!env.save()) {
      state.SkipWithError("not saved");
      break;
    }
  }
}
BENCHMARK(BM_SaveSessionFirst)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveSessionAgain(benchmark::State& state) {
  auto& env = session_env();
  session_results();
  for (auto _ : state) {
    if (!env.save()) {
      state.SkipWithError("not saved");
      break;
    }
  }
}
BENCHMARK(BM_SaveSessionAgain)->Unit(benchmark::kMillisecond)->Iterations(3);

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

void BM_ReopenSession(benchmark::State& state) {
  auto& env = session_env();
  auto path = env.save();
  if (!path) {
    state.SkipWithError("not saved");
    return;
  }
  struct stat st;
  ::stat(path->c_str(), &st);
  long peak_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Resets the peak resident size to the current one.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS:");
    state.ResumeTiming();
    {
      auto session = kavrin::sessions::load_session_from(env.sessions, env.sources);
      state.PauseTiming();
      if (!session || session->results.size() != session_results().size()) {
        state.ResumeTiming();
        state.SkipWithError("not reopened");
        break;
      }
      peak_kib = std::max(peak_kib, status_kib("VmHWM:") - before);
    }
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(st.st_size) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak_kib) * 1024 / 1e6;
  state.counters["peak_per_file"] = static_cast<double>(peak_kib) * 1024 / static_cast<double>(st.st_size);
}
BENCHMARK(BM_ReopenSession)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
