// bench-libraries: exports synth_claims
// Thai shaping throughput (the window shapes every text on every frame;
// target at least 20 MB/s), line breaking of 10,000 report lines, the PDF
// report of an export of 100,000 admissions with one approved change each
// (targets: under 60 s on one core, peak memory under 2 GB; the peak is the
// process's maximum resident size, inputs included), and writing a
// 1,000-page document to bytes (target: under 1 s), and a whole export of a
// generated claim set of 100,000 admissions with 50,000 approved changes
// (target: under 60 s; peak memory under 3 GB, the whole process under
// /usr/bin/time -v with --benchmark_filter=WholeExport; the admission count
// may be set with $KAVRIN_BENCH_ADMISSIONS). The claim set is generated
// once into the benchmarks' data folder (build/release/bench/data/export,
// or $KAVRIN_BENCH_DIR/export).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "equipment/embedded_catalog.h"
#include "evidence/version_tuples.h"
#include "exports/export_archive.h"
#include "exports/builtin_fonts.h"
#include "exports/pdf_file.h"
#include "exports/pdf_report.h"
#include "exports/pdf_text.h"
#include "exports/thai_shaping.h"
#include "grouper/grouper_pack.h"
#include "ingest/file_set.h"
#include "ingest/record_builder.h"
#include "bench_export.h"
#include "synth_claims.h"

namespace {

using namespace kavrin::exports;

// Report-like Thai lines: names, diagnoses and notes with tone marks, upper
// and lower vowels, SARA AM, some Latin codes and numbers.
const std::vector<std::string> kPhrases = {
    "ผู้ป่วยได้รับการรักษาด้วยยาปฏิชีวนะทางหลอดเลือดดำ", "ปอดอักเสบจากเชื้อแบคทีเรีย J18.9",
    "เพิ่มโรคร่วม E11.9 เบาหวานชนิดที่ 2",               "ค่ารักษารวม 12,345.00 บาท",
    "น้ำตาลในเลือดสูงกว่าเกณฑ์ที่กำหนด",                 "ฐานข้อมูลบุคคลกฎหมายฎีกาปฏิบัติ",
    "ไม่มีผล (รหัสที่เลือกไว้ทำการเปลี่ยนแปลงนั้นแล้ว)",   "ΔAdjRW +0.0500 → ▲",
};

// Whole phrases are added in order, each with a space after it, until the text holds at least the
// bytes asked for, so it can run over by most of a phrase but never ends inside a UTF-8 character.
// For 64 bytes the first phrase alone is long enough, as a Thai letter takes three bytes.
std::string thai_text(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) text += kPhrases[i % kPhrases.size()] + " ";
  return text;
}

void BM_ShapeThaiText(benchmark::State& state) {
  const std::string text = thai_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ShapedText shaped = shape_thai_text(text);
    benchmark::DoNotOptimize(shaped.view().data());
  }
  // The rate counts the real length of the text, not the size asked for, since thai_text may
  // return more; with the 64-byte case the difference is large.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
// The short text shows mostly the cost of one call, the 1 MiB text (1 << 20 bytes) the steady
// throughput that the target speaks of.
BENCHMARK(BM_ShapeThaiText)->Arg(64)->Arg(1 << 20);

// The same call over 1 MiB of plain Latin letters, where there is no mark to place. Set against
// the 1 MiB Thai case it tells how much of the time the marks cost.
void BM_ShapeTextWithoutMarks(benchmark::State& state) {
  const std::string text(1 << 20, 'a');
  for (auto _ : state) {
    ShapedText shaped = shape_thai_text(text);
    benchmark::DoNotOptimize(shaped.view().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ShapeTextWithoutMarks);

// Fonts and lines are made before the loop, so only the wrapping is timed. A font that fails to
// load ends the whole program, not just this benchmark.
void BM_WrapTextLines10000(benchmark::State& state) {
  auto fonts = load_builtin_fonts();
  if (!fonts) {
    std::cerr << fonts.error() << '\n';
    std::abort();
  }
  // A reference into the loaded fonts, which therefore have to stay in scope until the loop is
  // over.
  const FontFace& face = (*fonts)[0].face;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 10000; ++i)
    lines.push_back(kPhrases[i % kPhrases.size()] + " " + kPhrases[(i * 3 + 1) % kPhrases.size()]);
  std::size_t out = 0;
  for (auto _ : state) {
    // The number of wrapped pieces is summed only so that the result is used and the calls can't
    // be optimised away; it is not reported.
    for (const std::string& line : lines) out += wrap_text_lines(face, line, 10, kColumnRight - kColumnLeft - 20).size();
    benchmark::DoNotOptimize(out);
  }
  // kIsRate divides the total by the elapsed time, so the counter reads as input lines per second
  // over all iterations, not as a line count.
  state.counters["lines"] = benchmark::Counter(static_cast<double>(lines.size()) * state.iterations(),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WrapTextLines10000)->Unit(benchmark::kMillisecond);

// Unwraps a result for set-up code that can't go on without it: the error is printed and the
// process aborted. The errors met here are either a plain string or a struct with a message
// member, and the choice has to be made with if constexpr because the branch for the other kind
// would not compile.
template <class T, class E>
T or_die(kavrin::Result<T, E> result) {
  if (!result.ok()) {
    if constexpr (std::is_same_v<E, std::string>)
      std::cerr << result.error() << '\n';
    else
      std::cerr << result.error().message << '\n';
    std::abort();
  }
  return std::move(result).value();
}

// The figure is the highest the process has reached so far and never goes down. Benchmarks run
// earlier in the same process count towards it, so a figure for one benchmark needs a run filtered
// to that one.
double peak_resident_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// An export of `count` pneumonia admissions, each with one approved change.
std::vector<kavrin::records::AnalysisResult> generated_export(std::size_t count) {
  using namespace kavrin::records;
  std::vector<AnalysisResult> results(count);
  for (std::size_t i = 0; i < count; ++i) {
    AnalysisResult& r = results[i];
    r.analysis_versions = Versions{"v1", "stage2-evidence-v1", "config-7", "cloud-review-v1", "cloud-review-v1", "m"};
    Record& rec = r.record;
    // Zero-padded to eight digits, so the numbers are unique and of equal length: i = 42 gives
    // 6700000042.
    rec.an = fmt::format("67{:08}", i);
    // Patients repeat after 50,000, so in an export of 100,000 each has two admissions; 0 and
    // 50,000 both belong to HN0.
    rec.hn = fmt::format("HN{}", i % 50000);
    rec.age = static_cast<std::int32_t>(20 + i % 70);
    rec.sex = i % 2 ? "F" : "M";
    rec.los = static_cast<std::int32_t>(2 + i % 9);
    rec.admit = "20240101";
    // Uses the same i % 9 as the length of stay, so the two rise together: i = 8 gives a stay of
    // 10 and 20240110. The day stays between 02 and 10, which keeps the date valid.
    rec.discharge = fmt::format("202401{:02}", 2 + i % 9);
    rec.disch_status = "1";
    rec.disch_type = "1";
    rec.inscl = "UCS";
    rec.ward = "MED1";
    rec.diagnoses = {{"J189", 1, std::nullopt}, {"I10", 2, std::nullopt}};
    r.baseline_drg = "04103";
    r.baseline_adjrw = 1.0;
    r.baseline_valid = true;
    Suggestion s;
    s.kind = "add_sdx";
    // Every third admission, starting with the first, gets E87.1 and the others N17.9, so the
    // report does not repeat a single change throughout.
    s.proposed_code = i % 3 ? "N17.9" : "E87.1";
    s.confidence = "high";
    s.valid = true;
    s.evidence_refs = {"row:LAB:3", "row:LAB:4"};
    s.rationale = "ครีเอตินินเพิ่มจาก 0.9 เป็น 2.4 mg/dL ภายใน 48 ชั่วโมง และแพทย์บันทึกภาวะไตวายเฉียบพลัน";
    s.audit_note = "ตรวจสอบกับเวชระเบียนแล้ว";
    r.suggestions.push_back(std::move(s));
  }
  return results;
}

void BM_WritePdfReport100000Admissions(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const kavrin::grouper::GrouperTables tables = or_die(kavrin::grouper::load_grouper_pack());
  const kavrin::grouper::CodeTable codes = kavrin::grouper::collect_pack_codes(tables);
  const kavrin::equipment::CatalogPin pin = kavrin::equipment::embedded_catalog_pin();
  const std::vector<kavrin::records::AnalysisResult> results = generated_export(count);
  kavrin::checks::PairSet ticks;
  // A tick is a pair of admission index and suggestion index. Each generated admission has exactly
  // one suggestion, so index 0 approves everything.
  for (std::size_t i = 0; i < count; ++i) ticks.emplace(i, 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto pdf = or_die(write_pdf_report(results, ticks, {}, codes, false, false, &tables, "20240131_093000", pin, {}));
    // A failed report has already aborted in or_die. A successful result can still hold no
    // document, and then the size is reported as 0.
    bytes = pdf ? pdf->size() : 0;
  }
  state.counters["file_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["peak_RSS_MiB"] = peak_resident_mib();
}
// The iteration count is fixed at one because a single report is long enough to time, and the
// library would otherwise choose the count itself.
BENCHMARK(BM_WritePdfReport100000Admissions)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

// Draws 1,000 pages of 45 lines once, then times only turning the finished document into bytes.
void BM_Write1000PageDocument(benchmark::State& state) {
  ReportDocument prototype(or_die(load_builtin_fonts()));
  for (int page = 0; page < 1000; ++page) {
    // The first page is drawn on without a call, so the loop makes 999 of them, each before the
    // lines of the next page.
    if (page != 0) pdf_new_page(prototype);
    for (int line = 0; line < 45; ++line) {
      const bool bold = line % 5 == 0;
      // Adding the page number shifts the phrases by one from page to page, so neighbouring pages
      // differ.
      const std::string& text = kPhrases[static_cast<std::size_t>(page + line) % kPhrases.size()];
      if (auto glyphs = pdf_encode_text(prototype, bold, text))
        pdf_draw_text(prototype.content, 40, 74 + 15.0f * static_cast<float>(line), 10.5f, bold, 0.15f, *glyphs);
    }
  }
  // Brings the calls to 1,000, one for each page drawn. It comes before the loop so that the
  // copies below already include it.
  pdf_new_page(prototype);
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // pdf_file_bytes is handed the document by move, so each iteration needs a fresh one; the copy
    // is made with the clock stopped.
    ReportDocument document = prototype;
    state.ResumeTiming();
    bytes = or_die(pdf_file_bytes(std::move(document))).size();
  }
  state.counters["file_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Write1000PageDocument)->Unit(benchmark::kMillisecond);

void BM_WholeExport(benchmark::State& state) {
  const char* env_admissions = std::getenv("KAVRIN_BENCH_ADMISSIONS");
  const std::uint64_t admissions = env_admissions && *env_admissions ? std::strtoull(env_admissions, nullptr, 10)
                                                                     : static_cast<std::uint64_t>(state.range(0));
  // The environment variable changes only the admissions. The cap on changes stays at 50,000,
  // which a smaller set does not reach: 10,000 admissions give at most 5,000.
  const std::uint64_t changes = static_cast<std::uint64_t>(state.range(1));
  const std::filesystem::path base = kavrin::bench::data_dir() / "export";
  const std::filesystem::path claim = base / fmt::format("claims-{}", admissions);
  // The marker is written last, and or_die aborts before it on an error, so a folder left half
  // written is generated again. The count in the folder's name keeps sets of different sizes
  // apart.
  if (!std::filesystem::exists(claim / ".complete")) {
    or_die(kavrin::synth::write_claim_export(
        claim, "txt", kavrin::synth::generate_claim_tables({.admissions = admissions, .seed = 7})));
    std::ofstream(claim / ".complete") << "ok\n";
  }
  // The per-user folder of the export: the bench's own.
  ::setenv("LOCALAPPDATA", (base / "user").c_str(), 1);

  const kavrin::grouper::GrouperTables tables = or_die(kavrin::grouper::load_grouper_pack());
  const kavrin::grouper::CodeTable codes = kavrin::grouper::collect_pack_codes(tables);
  const kavrin::equipment::CatalogPin pin = kavrin::equipment::embedded_catalog_pin();
  kavrin::ingest::FileSet set(kavrin::bench::lifted_limits());
  std::uint64_t budget = set.limits.max_entries;
  set.add_path(claim, budget);
  if (!set.errors().empty()) {
    state.SkipWithError("the generated claim set does not read cleanly");
    return;
  }
  // Every admission analysed; every other one with an approved change of
  // its principal diagnosis.
  std::vector<kavrin::records::AnalysisResult> results;
  kavrin::checks::PairSet ticks;
  for (kavrin::records::Record& record : kavrin::ingest::build_records(set, codes).records) {
    // The reference is valid only until the next emplace_back, which may move the vector's
    // elements; nothing keeps it beyond this pass.
    kavrin::records::AnalysisResult& r = results.emplace_back();
    r.analysis_versions = kavrin::evidence::cloud_review();
    r.record = std::move(record);
    // The admission stays in the results even when it gets no change. Its index is size() - 1, and
    // even indices qualify: 100,000 admissions offer 50,000 of them, just enough for the cap if
    // each has a diagnosis.
    if (ticks.size() >= changes || r.record.diagnoses.empty() || (results.size() - 1) % 2 != 0) continue;
    kavrin::records::Suggestion s;
    s.record_an = r.record.an;
    s.kind = "change_pdx";
    s.current_code = r.record.diagnoses.front().code;
    // The proposal must differ from the present code, or there would be nothing to change; an
    // admission already coded A419 gets J189 instead.
    s.proposed_code = s.current_code == "A419" ? "J189" : "A419";
    s.delta_adjrw = 0.25;
    s.evidence = "ผลเพาะเชื้อในเลือดขึ้นเชื้อ";
    s.confidence = "high";
    s.valid = true;
    r.suggestions.push_back(std::move(s));
    ticks.emplace(results.size() - 1, 0);
  }
  // Only the sources are handed on; the tables read here are dropped, as a
  // window drops its records once analysed.
  const std::map<std::string, std::filesystem::path> sources = set.sources;
  // The sources were copied just above because this assignment replaces the map they came from.
  // The lifted limits go with it, so the inputs below carry them again.
  set = kavrin::ingest::FileSet();
  const std::set<std::string, std::less<>> no_stay_fixes;
  const kavrin::exports::ExportInputs inputs{.source_files = sources,
                                             .results = results,
                                             .ticks = ticks,
                                             .stay_fixes = no_stay_fixes,
                                             .codes = codes,
                                             .tables = &tables,
                                             .catalog = pin,
                                             .reader_text = {},
                                             .limits = kavrin::bench::lifted_limits()};
  std::uint64_t applied = 0;
  for (auto _ : state) {
    auto outcome = kavrin::exports::export_results(inputs);
    if (!outcome) {
      state.SkipWithError(outcome.error().alternate().c_str());
      return;
    }
    applied = outcome->applied_count;
    std::error_code ignored;
    // Removes the whole folder holding the archive, so repeated runs don't fill the disk. A failed
    // removal is ignored, as it says nothing about the export.
    std::filesystem::remove_all(outcome->zip_path.parent_path(), ignored);
  }
  state.counters["admissions"] = static_cast<double>(results.size());
  state.counters["applied"] = static_cast<double>(applied);
  state.counters["peak_RSS_MiB"] = peak_resident_mib();
}
BENCHMARK(BM_WholeExport)->Args({100000, 50000})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
