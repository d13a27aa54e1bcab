// bench-libraries: json
// Read and write throughput of the JSON core on a ~10 MB document of nested
// admission-like records.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "json/codec.h"
#include "json/parse.h"
#include "json/writer.h"

namespace {

using namespace kavrin::json;

// json_fields pairs each key in the text with a member. Reading into records and writing them both
// go through this one list, so a new member takes part in neither until it is added here.
struct Row {
  std::string code;
  std::int32_t dtype = 0;
  double amount = 0;
  static constexpr std::string_view kJsonName = "Row";
  static constexpr auto json_fields() {
    return std::tuple{field("code", &Row::code), field("dtype", &Row::dtype), field("amount", &Row::amount)};
  }
};

struct Admission {
  std::string an;
  std::string hn;
  std::optional<std::int32_t> age;
  std::string admit;
  std::vector<Row> diagnoses;
  std::vector<Row> charges;
  std::optional<std::string> note;
  static constexpr std::string_view kJsonName = "Admission";
  static constexpr auto json_fields() {
    return std::tuple{field("an", &Admission::an), field("hn", &Admission::hn), field("age", &Admission::age),
                      field("admit", &Admission::admit), field("diagnoses", &Admission::diagnoses),
                      field("charges", &Admission::charges), field("note", &Admission::note)};
  }
};

// The text is built by the first call and kept for the life of the process, so the returned
// reference stays valid and the benchmarks that use it measure the same bytes. Callers ask for it
// before their timed loop, or the first one would be charged for building it.
const std::string& document() {
  static const std::string doc = [] {
    std::vector<Admission> all;
    std::uint64_t seed = 42;
    // A fixed seed makes the document identical from run to run, so figures can be compared. The
    // state is unsigned, so the multiplication wraps by definition instead of overflowing.
    auto next = [&] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull; };
    std::string out;
    std::size_t n = 0;
    while (true) {
      Admission a;
      a.an = fmt::format("67{}", 100000 + n);
      a.hn = std::to_string(next() % 1000000);
      a.age = static_cast<std::int32_t>(next() % 100);
      a.admit = "2024-01-02";
      // The first row gets code I100 with dtype 1, and the other five, I101 to I105, get dtype 2.
      for (int d = 0; d < 6; ++d) a.diagnoses.push_back({fmt::format("I10{}", d), d == 0 ? 1 : 2, 0.0});
      for (int c = 0; c < 8; ++c) {
        // Dividing by 100 gives amounts with at most two decimals: a draw of 12345 becomes 123.45.
        a.charges.push_back({fmt::format("C{}", c), 0, static_cast<double>(next() % 100000) / 100.0});
      }
      // The tab has to be escaped in JSON, and the Thai letters take several bytes each in UTF-8,
      // so the string paths are exercised beyond plain ASCII.
      a.note = "ผู้ป่วยใน\tหมายเหตุ";
      all.push_back(std::move(a));
      // Measuring the size writes the whole list out, so it is done only after each 1,000
      // admissions; doing it for each one would make the setup quadratic.
      if (++n % 1000 == 0 && to_compact(all).size() >= 10 * 1000 * 1000) break;
    }
    // The 10 MB limit was tested on the compact form; the indented text returned here is larger.
    return to_pretty(all);
  }();
  return doc;
}

void BM_ParseValue(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = parse_value(doc);
    // The tree is destroyed at the end of each pass, inside the timed loop, so the figure covers
    // freeing it as well as parsing.
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseValue)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The densest tree: a 4 MB array of zeros (two bytes of text per value).
void BM_ParseZeros(benchmark::State& state) {
  // Each step adds two bytes, so the loop stops at exactly 4,000,000 bytes with 2,000,000 zeros,
  // and the closing bracket makes 4,000,001.
  std::string doc = "[0";
  while (doc.size() < 4 * 1000 * 1000) doc += ",0";
  doc += "]";
  for (auto _ : state) {
    auto v = parse_value(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseZeros)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ParseStrict(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = parse_json_strict(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseStrict)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ReadRecords(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    // Reads the same text as BM_ParseValue but ends in typed records, so the two rates can be set
    // side by side.
    auto v = from_text<std::vector<Admission>>(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_WriteRecordsPretty(benchmark::State& state) {
  // Reading the records back happens once, before the loop, so only writing is timed.
  auto records = from_text<std::vector<Admission>>(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = to_pretty(*records);
    bytes += s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteRecordsPretty)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_WriteValueCompact(benchmark::State& state) {
  auto v = parse_value(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = write_compact(*v);
    // The rate counts the bytes written. Compact output is shorter than the indented document it
    // was parsed from, so using the document's size would overstate it.
    bytes += s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteValueCompact)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
