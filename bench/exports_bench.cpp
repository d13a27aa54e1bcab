// bench-libraries: exports
// Thai shaping throughput (the window shapes every text on every frame;
// target at least 20 MB/s) and line breaking of 10,000 report lines.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "exports/builtin_fonts.h"
#include "exports/pdf_text.h"
#include "exports/thai_shaping.h"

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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ShapeThaiText)->Arg(64)->Arg(1 << 20);

void BM_ShapeTextWithoutMarks(benchmark::State& state) {
  const std::string text(1 << 20, 'a');
  for (auto _ : state) {
    ShapedText shaped = shape_thai_text(text);
    benchmark::DoNotOptimize(shaped.view().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ShapeTextWithoutMarks);

void BM_WrapTextLines10000(benchmark::State& state) {
  auto fonts = load_builtin_fonts();
  if (!fonts) {
    std::cerr << fonts.error() << '\n';
    std::abort();
  }
  const FontFace& face = (*fonts)[0].face;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 10000; ++i)
    lines.push_back(kPhrases[i % kPhrases.size()] + " " + kPhrases[(i * 3 + 1) % kPhrases.size()]);
  std::size_t out = 0;
  for (auto _ : state) {
    for (const std::string& line : lines) out += wrap_text_lines(face, line, 10, kColumnRight - kColumnLeft - 20).size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["lines"] = benchmark::Counter(static_cast<double>(lines.size()) * state.iterations(),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WrapTextLines10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
