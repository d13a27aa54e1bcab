// Settings shared by the benchmarks that read a generated claim export.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "bench_dir.h"
#include "ingest/file_set.h"

namespace kavrin::bench {

// 100,000 admissions unless $KAVRIN_BENCH_ADMISSIONS says otherwise.
inline std::uint64_t export_admissions() {
  const char* env = std::getenv("KAVRIN_BENCH_ADMISSIONS");
  return env && *env ? std::strtoull(env, nullptr, 10) : 100'000ull;
}

// Shared by the benchmarks that read it.
inline std::filesystem::path export_data_dir() { return data_dir() / "ingest"; }

// Far above any file here, below the protected-file reader's own ceiling:
// the point is the speed on a large set, not the caps' refusal.
inline ingest::IngestLimits lifted_limits() {
  ingest::IngestLimits l;
  const std::uint64_t big = std::uint64_t{1} << 40;
  l.max_file_bytes = l.max_set_bytes = l.max_set_cells = big;
  l.max_table_rows = l.max_table_cells = big;
  l.max_records_bytes = big;
  return l;
}

}  // namespace kavrin::bench
