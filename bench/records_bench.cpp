// bench-libraries: records
// Reading and writing the result list of a saved session or a headless run:
// 10,000 analysis results, each with a typical admission (a handful of coded
// rows, claim evidence) and two proposals.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "records/analysis_result.h"

namespace {

using namespace kavrin::records;

// Fills in one result and copies it n times, so the setup stays cheap and the results are alike in
// shape and size.
std::vector<AnalysisResult> make_results(std::size_t n) {
  AnalysisResult r;
  r.analysis_versions = Versions{"v2", "2026-01", "cfg-7", "rules-31", "sg-4", "pol-2"};
  // A reference into r, so what is filled in through it is already part of the result copied at
  // the end.
  Record& rec = r.record;
  rec.an = "680000001";
  rec.hn = "HN000123";
  rec.age = 64;
  rec.age_days = 23400;
  rec.sex = "F";
  rec.los = 5;
  rec.admit = "20260701";
  rec.discharge = "20260705";
  rec.adm_w = 0.0;
  rec.inscl = "UCS";
  // E110 gets type 1, and E111 to E115 get type 2.
  for (int i = 0; i < 6; ++i) rec.diagnoses.push_back({"E11" + std::to_string(i), i == 0 ? 1 : 2, std::nullopt});
  for (int i = 0; i < 3; ++i) rec.procedures.push_back({"862" + std::to_string(i), "20260702"});
  // Amounts run from 0 to 112.5 in steps of 12.5, and the Thai name brings multi-byte UTF-8 into
  // the text.
  for (int i = 0; i < 10; ++i) rec.drugs.push_back({"D" + std::to_string(i), "ยาเม็ดทดสอบ", 12.5 * i});
  for (int i = 0; i < 8; ++i) rec.charges.push_back({"C" + std::to_string(i), 150.25 * i, std::nullopt});
  for (int i = 0; i < 3; ++i) rec.services.push_back({"2", "100" + std::to_string(i), 1.0, 12000.0, std::nullopt});
  ClaimEvidence ce;
  ce.iop_complete = true;
  for (int i = 0; i < 3; ++i) ce.procedures.push_back({"86.2" + std::to_string(i), "20260702", "0900", "20260702", "0930", true, ""});
  for (int i = 0; i < 10; ++i) {
    ClaimDrug d;
    d.code = "D" + std::to_string(i);
    d.name = "ยาเม็ดทดสอบ";
    d.amount = 3.0;
    d.sig_text = "วันละ 3 ครั้ง";
    ce.drugs.push_back(d);
  }
  // Assigned only once its lists are full: ce is a separate object, and later changes to it would
  // not reach the record.
  rec.claim_evidence = ce;
  r.baseline_drg = "04530";
  r.baseline_rw = 1.2345;
  r.baseline_adjrw = 1.1876;
  r.baseline_valid = true;
  r.baseline_pcl = 2;
  for (int i = 0; i < 2; ++i) {
    Suggestion s;
    s.record_an = rec.an;
    s.kind = "add_sdx";
    s.proposed_code = "J189";
    s.evidence_refs = {"DIAG:E110", "DRU:3"};
    s.rationale = "เหตุผลของข้อเสนอ";
    s.confidence = "high";
    s.drg_before = "04530";
    s.drg_after = "04520";
    s.rw_before = 1.2345;
    s.rw_after = 1.5678;
    s.adjrw_before = 1.1876;
    s.adjrw_after = 1.4987;
    // The deltas are typed in, not computed, and agree with the values above: 1.5678 - 1.2345 =
    // 0.3333 and 1.4987 - 1.1876 = 0.3111. Change them together.
    s.delta_rw = 0.3333;
    s.delta_adjrw = 0.3111;
    s.valid = true;
    r.suggestions.push_back(s);
  }
  r.llm_passes = 5;
  r.dropped["cloud_finalize"] = 1;
  // Built from the first suggestion, so it has to come after the loop that adds them.
  r.dropped_detail.push_back(DroppedProposal::from_suggestion("cloud_finalize", r.suggestions[0]));
  r.optimal_rows = std::vector<kavrin::json::usize>{0, 1};
  r.rules_executed = {{"original", "R0"}, {"pass 1", "R1"}, {"finalize", "R9"}};
  std::vector<AnalysisResult> out(n, r);
  // Numbers run from 680000000 to 680009999 for 10,000 results, nine digits each, so the records
  // keep the same written length. Only the record's own number changes; record_an in the
  // suggestions keeps the template's.
  for (std::size_t i = 0; i < n; ++i) out[i].record.an = std::to_string(680000000 + i);
  return out;
}

// The writers' input size, and also the count the readers check for.
constexpr std::size_t kCount = 10000;

void BM_WriteResultsCompact(benchmark::State& state) {
  auto results = make_results(kCount);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write_results_compact(results);
    // Assigned, not summed: the input does not change between passes, so one size times the
    // iterations gives the total below.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  // The size of a single written list, shown beside the rate.
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteResultsCompact)->Unit(benchmark::kMillisecond);

// Reports time per list only, with no byte rate.
void BM_WriteResultsPretty(benchmark::State& state) {
  auto results = make_results(kCount);
  for (auto _ : state) {
    std::string text = write_results_pretty(results);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteResultsPretty)->Unit(benchmark::kMillisecond);

void BM_ReadResultsCompact(benchmark::State& state) {
  // The list is built and written once before the loop, and the temporary results are gone by the
  // time reading is timed.
  std::string text = write_results_compact(make_results(kCount));
  for (auto _ : state) {
    auto r = read_analysis_results(text);
    // The size is looked at only after ok() holds. A failed or short read is reported as an error,
    // so it cannot pass for a fast one.
    if (!r.ok() || r->size() != kCount) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadResultsCompact)->Unit(benchmark::kMillisecond);

// Holds the same 10,000 results as the compact case and uses the same reader, so the gap in time
// comes from the layout of the text. Compare milliseconds, as the byte rates are taken over texts
// of different length.
void BM_ReadResultsPretty(benchmark::State& state) {
  std::string text = write_results_pretty(make_results(kCount));
  for (auto _ : state) {
    auto r = read_analysis_results(text);
    if (!r.ok() || r->size() != kCount) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadResultsPretty)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
