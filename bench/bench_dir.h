// Where the benchmarks keep the data they generate.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace kavrin::bench {

// $KAVRIN_BENCH_DIR when set, otherwise the build folder's bench/data;
// never the checkout (generated claim sets are hundreds of megabytes). Each
// benchmark keeps its data in a folder of its own below it, as the timed
// scripts of bench/ do.
inline std::filesystem::path data_dir() {
  const char* env = std::getenv("KAVRIN_BENCH_DIR");
  if (env && *env) return env;
  return KAVRIN_BENCH_DATA_DIR;
}

}  // namespace kavrin::bench
