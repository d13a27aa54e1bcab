// bench-libraries: exports
// summary.xlsx of 100,000 admissions with 300,000 proposals, one applied per
// admission, regrouped with the built-in pack (targets: under 15 s on one
// core, peak memory under 1 GB). A program of its own so that its peak
// memory (reported, and measurable with /usr/bin/time -v) is the
// workbook's alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "checks/grouper_regrouper.h"
#include "equipment/embedded_catalog.h"
#include "exports/summary_workbook.h"
#include "grouper/grouper_pack.h"

namespace {

using namespace kavrin;

// Sizes both the generated results and the ticks, so that every tick points at an existing
// admission.
constexpr std::size_t kAdmissions = 100'000;
constexpr std::size_t kProposalsPerAdmission = 3;

// ru_maxrss counts KiB on Linux, so the division gives MiB. It is a high-water mark: a later
// reading is never lower than an earlier one.
double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Builds one proposal. The values after the change are the fixed starting values plus delta, so
// the columns agree with each other: a delta of 0.05 takes RW from 0.5 to 0.55 and AdjRW from
// 0.5661 to 0.6161. The number i only varies the texts, references and confidence.
records::Suggestion proposal(const std::string& an, std::string kind, std::optional<std::string> current,
                             std::string proposed, double delta, std::size_t i) {
  records::Suggestion s;
  s.record_an = an;
  s.kind = std::move(kind);
  s.current_code = std::move(current);
  s.proposed_code = std::move(proposed);
  s.evidence = "ผลตรวจทางห้องปฏิบัติการและบันทึกการรักษาของแพทย์";
  // Neighbouring proposals share a reference: number 3 names rows 3 and 4, number 4 names rows 4
  // and 5.
  s.evidence_refs = {fmt::format("row_{:026}", i), fmt::format("row_{:026}", i + 1)};
  // The running number at the end makes every rationale different, so the workbook can't gain from
  // repeated texts here.
  s.rationale = fmt::format(
      "ผู้ป่วยมีระดับน้ำตาลในเลือดสูงกว่าเกณฑ์และได้รับยาลดน้ำตาลระหว่างนอนโรงพยาบาล ควรบันทึกรหัสโรคร่วม "
      "เพื่อสะท้อนความรุนแรงของโรค (ข้อเสนอ {})",
      i);
  // Callers number the proposals 3i, 3i + 1 and 3i + 2, so the first of each admission is high and
  // the other two medium.
  s.confidence = i % 3 == 0 ? "high" : "medium";
  s.drg_before = "04520";
  s.drg_after = "04521";
  s.rw_before = 0.5;
  s.rw_after = 0.5 + delta;
  s.adjrw_before = 0.5661;
  s.adjrw_after = 0.5661 + delta;
  s.delta_adjrw = delta;
  s.valid = true;
  return s;
}

std::vector<records::AnalysisResult> admissions() {
  std::vector<records::AnalysisResult> results(kAdmissions);
  for (std::size_t i = 0; i < kAdmissions; ++i) {
    records::AnalysisResult& r = results[i];
    r.record.an = fmt::format("67{:08}", i);
    r.record.hn = fmt::format("HN{:07}", i);
    r.record.sex = i % 2 ? "M" : "F";
    r.record.age = static_cast<std::int32_t>(20 + i % 70);
    r.record.los = static_cast<std::int32_t>(1 + i % 9);
    r.record.admit = "20240101";
    r.record.discharge = "20240106";
    r.record.disch_status = "1";
    r.record.disch_type = "1";
    r.record.diagnoses = {{"J189", 1, std::nullopt}, {"I10", 2, std::nullopt}};
    // The same DRG and AdjRW that proposal() uses as its values before the change; change them
    // together.
    r.baseline_drg = "04520";
    r.baseline_adjrw = 0.5661;
    r.baseline_valid = true;
    const std::string& an = r.record.an;
    // The first delta runs from 0.10 to 0.16 with i % 7. Numbering from 3 * i keeps the numbers
    // unique across admissions: admission 2 gets 6, 7 and 8. The removal names I10, which the
    // record does carry, and proposes no code.
    r.suggestions = {proposal(an, "add_sdx", std::nullopt, "E119", 0.1 + (i % 7) * 0.01, 3 * i),
                     proposal(an, "add_sdx", std::nullopt, "N185", 0.05, 3 * i + 1),
                     proposal(an, "remove_sdx", "I10", "", -0.02, 3 * i + 2)};
    // One admission in ten has an original finding, 10,000 in all.
    if (i % 10 == 0)
      r.original_findings = {{"NHSO-1", "title", "high", "รหัส I10 ไม่มีหลักฐานสนับสนุน", {"I10"}, 2,
                              "original_rule_removal", ""}};
    r.rules_executed = {{"pass 1", "rule-2024.1"}};
  }
  return results;
}

void BM_WriteSummaryXlsx(benchmark::State& state) {
  auto tables = grouper::load_grouper_pack();
  if (!tables.ok()) {
    std::cerr << tables.error().message << '\n';
    std::abort();
  }
  const grouper::CodeTable codes = grouper::collect_pack_codes(*tables);
  const checks::GrouperRegrouper regrouper(*tables);
  const equipment::CatalogPin pin = equipment::embedded_catalog_pin();
  const std::vector<records::AnalysisResult> results = admissions();
  checks::PairSet ticks;
  // Index 0 is the added E119, so one proposal of three is ticked. The same set serves as the
  // applied changes below.
  for (std::uint64_t i = 0; i < kAdmissions; ++i) ticks.emplace(i, 0);
  const std::set<std::string, std::less<>> no_keys;
  // The stay fixes hold the address of no_keys, so that set has to outlive the inputs and the
  // write.
  const exports::SummaryInputs inputs{.results = results,
                                      .ticks = ticks,
                                      .applied = ticks,
                                      .stay_fixes = {{}, {}, &no_keys},
                                      .codes = codes,
                                      .grouper = &regrouper,
                                      .catalog = pin,
                                      .reader_text = {}};
  // KAVRIN_WORKBOOK_BENCH_OUT names a file to keep the workbook in.
  const char* keep = std::getenv("KAVRIN_WORKBOOK_BENCH_OUT");
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kavrin-workbook-bench";
  std::filesystem::create_directories(folder);
  // A workbook to be kept goes to the path named, outside the temporary folder that is deleted at
  // the end.
  const std::filesystem::path path = keep ? std::filesystem::path(keep) : folder / "summary.xlsx";
  // Read once the inputs are built, so that the difference from the final peak shows what writing
  // added.
  const double rss_before = peak_rss_mb();
  for (auto _ : state) {
    auto written = exports::write_summary_xlsx(path, inputs);
    if (!written.ok()) {
      std::cerr << written.error().to_string() << '\n';
      std::abort();
    }
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.counters["peak_rss_before_mb"] = rss_before;
  // The size must be read before the folder is removed, since the workbook normally lies in it.
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteSummaryXlsx)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
