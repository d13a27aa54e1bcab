// bench-libraries: ingest synth_claims grouper
// Claim table reading throughput on a generated export of 100,000
// admissions (all sixteen tables), as dBase and as pipe-delimited text,
// beside the time to read the same bytes with cat; the tables parsed from
// bytes already in memory on one thread (parse_tables); and the whole way
// from the files to the grouped admission records (files_to_records), on
// one thread and on every processor the process may use. The export is
// generated once into the benchmarks' data folder (build/release/bench/data
// or $KAVRIN_BENCH_DIR, then ingest/) and reused. For
// the peak memory of files_to_records alone run it under /usr/bin/time -v
// with --benchmark_filter=files_to_records/dbf_one_thread (or /dbf$).
//
// The reads run with the limits lifted: an export of this size is beyond the
// per-table row and cell limits of a claim set, and the point here is the
// reader's speed, not its refusal.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <algorithm>
#include <string>
#include <vector>

#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "ingest/file_set.h"
#include "ingest/record_builder.h"
#include "ingest/table_reader.h"
#include "bench_export.h"
#include "synth_claims.h"
#include "platform/cpu_count.h"

namespace {

const std::uint64_t kAdmissions = kavrin::bench::export_admissions();

std::filesystem::path data_dir() { return kavrin::bench::export_data_dir(); }

// The files of one format, generating the export when it is absent.
const std::vector<std::filesystem::path>& export_files(const std::string& format) {
  static std::map<std::string, std::vector<std::filesystem::path>> cache;
  auto& files = cache[format];
  if (!files.empty()) return files;
  const auto dir = data_dir() / (std::to_string(kAdmissions) + "-" + format);
  const auto stamp = dir / ".complete";
  if (!std::filesystem::exists(stamp)) {
    auto tables = kavrin::synth::generate_claim_tables({.admissions = kAdmissions, .seed = 42});
    auto written = kavrin::synth::write_claim_export(dir, format, tables);
    if (!written) {
      std::fprintf(stderr, "cannot write the bench export: %s\n", written.error().c_str());
      std::exit(1);
    }
    std::ofstream(stamp) << "ok\n";
  }
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == "." + format) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::uint64_t total_bytes(const std::vector<std::filesystem::path>& files) {
  std::uint64_t n = 0;
  for (const auto& f : files) n += std::filesystem::file_size(f);
  return n;
}

// The export read as a claim set is read: the folder's tables read at once,
// each parsed on up to `threads` threads (0: every usable processor; 1: the
// whole read on one thread).
void read_export(benchmark::State& state, const std::string& format, unsigned threads) {
  const auto& files = export_files(format);
  std::uint64_t rows = 0, cells = 0, text = 0;
  for (auto _ : state) {
    kavrin::ingest::FileSet set(kavrin::bench::lifted_limits());
    set.read_options.threads = threads;
    std::uint64_t budget = set.limits.max_entries;
    set.add_path(files.front().parent_path(), budget);
    if (!set.errors().empty() || set.tables.size() != files.size()) {
      state.SkipWithError("the export did not read cleanly");
      return;
    }
    rows = cells = text = 0;
    for (const auto& [kind, load] : set.tables) {
      rows += load->rows.size();
      cells += load->rows.total_cells();
      text += load->rows.text_bytes();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(files)));
  state.counters["rows"] = static_cast<double>(rows);
  // What the tables hold once read: the memory a read writes is mostly
  // these, so they bound how fast any reader can be.
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["text_MB"] = static_cast<double>(text) / 1e6;
  state.counters["MB"] = static_cast<double>(total_bytes(files)) / 1e6;
}

// What cat does: read each file through a 128 KiB buffer and drop it.
void read_like_cat(benchmark::State& state, const std::string& format) {
  const auto& files = export_files(format);
  std::vector<char> buffer(128 * 1024);
  for (auto _ : state) {
    for (const auto& f : files) {
      int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
      while (::read(fd, buffer.data(), buffer.size()) > 0) benchmark::DoNotOptimize(buffer.data());
      ::close(fd);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(files)));
}

// The cat program itself (includes starting the process).
void run_cat(benchmark::State& state, const std::string& format) {
  const auto& files = export_files(format);
  std::string cmd = "cat";
  for (const auto& f : files) cmd += " '" + f.string() + "'";
  cmd += " > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("cat failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(files)));
}

// The built-in pack and its procedure codes, loaded once; null, with the
// benchmark skipped, when the pack does not load.
struct Pack {
  kavrin::grouper::GrouperTables tables;
  kavrin::grouper::CodeTable codes;
};
const Pack* built_in_pack(benchmark::State& state) {
  static const auto pack = []() -> kavrin::Result<Pack, std::string> {
    auto tables = kavrin::grouper::load_grouper_pack();
    if (!tables) return kavrin::Err{tables.error().message};
    auto codes = kavrin::grouper::collect_pack_codes(*tables);
    return Pack{std::move(tables).value(), std::move(codes)};
  }();
  if (!pack) {
    state.SkipWithError(pack.error().c_str());
    return nullptr;
  }
  return &*pack;
}

// Files to grouped admission records: the set read from the export folder,
// the records built with the built-in pack's procedure codes and each
// grouped with group_record. With `threads` 1 everything runs on one thread;
// with 0 the set is read and the records built on every usable processor
// (FileSet::read_options) and the records are grouped in as many ranges at
// once. The time reported is until the grouped records exist; freeing them
// and the set afterwards (many small blocks) is counted apart in teardown_s.
void files_to_records(benchmark::State& state, const std::string& format, unsigned threads) {
  const auto& files = export_files(format);
  const Pack* pack = built_in_pack(state);
  if (!pack) return;
  const auto& tables = pack->tables;
  const auto& codes = pack->codes;
  const unsigned workers = threads != 0 ? threads : kavrin::platform::usable_cpus();
  std::size_t built = 0;
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
  double read_s = 0, build_s = 0, group_s = 0, teardown_s = 0;
  for (auto _ : state) {
    Clock::time_point t0, t1, t2, t3;
    {
      t0 = Clock::now();
      kavrin::ingest::FileSet set(kavrin::bench::lifted_limits());
      set.read_options.threads = threads;
      std::uint64_t budget = set.limits.max_entries;
      set.add_path(files.front().parent_path(), budget);
      if (!set.is_ready()) {
        state.SkipWithError("the export is not a complete claim set");
        return;
      }
      t1 = Clock::now();
      auto records = kavrin::ingest::build_records(set, codes);
      built = records.records.size();
      t2 = Clock::now();
      std::vector<double> adjrw(workers, 0.0);
      auto group_range = [&](unsigned w) {
        const std::size_t n = records.records.size();
        for (std::size_t i = n * w / workers; i < n * (w + 1) / workers; ++i)
          if (auto outcome = kavrin::grouper::group_record(tables, records.records[i])) adjrw[w] += outcome->adjrw;
      };
      {
        std::vector<std::jthread> others;
        for (unsigned w = 1; w < workers; ++w) others.emplace_back(group_range, w);
        group_range(0);
      }
      benchmark::DoNotOptimize(adjrw.data());
      t3 = Clock::now();
    }
    const auto t4 = Clock::now();
    state.SetIterationTime(seconds(t0, t3));
    read_s += seconds(t0, t1);
    build_s += seconds(t1, t2);
    group_s += seconds(t2, t3);
    teardown_s += seconds(t3, t4);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["admissions"] = static_cast<double>(built);
  state.counters["read_s"] = read_s / n;
  state.counters["build_s"] = build_s / n;
  state.counters["group_s"] = group_s / n;
  state.counters["teardown_s"] = teardown_s / n;
}

// build_records alone, on a set read once, on `threads` threads (0: every
// usable processor).
void build_records_only(benchmark::State& state, const std::string& format, unsigned threads) {
  const auto& files = export_files(format);
  const Pack* pack = built_in_pack(state);
  if (!pack) return;
  const auto& codes = pack->codes;
  kavrin::ingest::FileSet set(kavrin::bench::lifted_limits());
  std::uint64_t budget = set.limits.max_entries;
  set.add_path(files.front().parent_path(), budget);
  if (!set.is_ready()) {
    state.SkipWithError("the export is not a complete claim set");
    return;
  }
  set.read_options.threads = threads;
  for (auto _ : state) {
    auto records = kavrin::ingest::build_records(set, codes);
    benchmark::DoNotOptimize(records.records.data());
  }
}

// The tables parsed from their bytes, already read into memory, on one
// thread: the reader's own speed, without the file reads.
void parse_tables(benchmark::State& state, const std::string& format) {
  const auto& files = export_files(format);
  const auto limits = kavrin::bench::lifted_limits();
  std::vector<std::string> bytes;
  for (const auto& f : files) {
    auto read = kavrin::ingest::read_table_bytes(f, limits.max_file_bytes);
    if (!read) {
      state.SkipWithError(read.error().c_str());
      return;
    }
    bytes.push_back(std::move(read).value());
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto table = format == "dbf" ? kavrin::ingest::parse_dbf_table(files[i].string(), bytes[i], limits)
                                   : kavrin::ingest::parse_text_table(bytes[i], limits);
      if (!table) {
        state.SkipWithError(table.error().c_str());
        return;
      }
      benchmark::DoNotOptimize(table->rows.size());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(files)));
}

BENCHMARK_CAPTURE(build_records_only, dbf_one_thread, std::string("dbf"), 1u)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(build_records_only, dbf, std::string("dbf"), 0u)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(files_to_records, dbf_one_thread, std::string("dbf"), 1u)
    ->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(files_to_records, txt_one_thread, std::string("txt"), 1u)
    ->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(files_to_records, dbf, std::string("dbf"), 0u)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(files_to_records, txt, std::string("txt"), 0u)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(parse_tables, dbf_one_thread, std::string("dbf"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(parse_tables, txt_one_thread, std::string("txt"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(read_export, dbf_one_thread, std::string("dbf"), 1u)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(read_export, txt_one_thread, std::string("txt"), 1u)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(read_export, dbf, std::string("dbf"), 0u)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(read_export, txt, std::string("txt"), 0u)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(read_like_cat, dbf, std::string("dbf"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_like_cat, txt, std::string("txt"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_cat, dbf, std::string("dbf"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run_cat, txt, std::string("txt"))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
