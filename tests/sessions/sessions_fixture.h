// Small fixtures of the saved-session tests: results, a data set of source
// files in a test per-user folder, and reading a folder back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/temp_env.h"
#include "records/analysis_result.h"
#include "sessions/dataset_key.h"

namespace kavrin::sessions::testing {

// A result of admission `an` with `proposals` proposals and one executed
// rule named after `rule`.
inline records::AnalysisResult result_of(std::string an, int proposals = 1, std::string rule = "R1") {
  records::AnalysisResult r;
  r.analysis_versions = records::Versions{"v2", "s1", "c1", "r1", "g1", "p1"};
  r.record.an = std::move(an);
  r.record.hn = "HN-" + r.record.an;
  r.baseline_drg = "04530";
  r.baseline_rw = 1.25;
  r.baseline_adjrw = 1.5;
  r.baseline_valid = true;
  for (int i = 0; i < proposals; ++i) {
    records::Suggestion s;
    s.record_an = r.record.an;
    s.kind = "add_sdx";
    s.proposed_code = "J18" + std::to_string(i);
    r.suggestions.push_back(s);
  }
  r.rules_executed = {{"original", "R0"}, {"pass 1", std::move(rule)}};
  return r;
}

// Claim tables written into `dir` (created), as a source map.
inline SourceMap write_sources(const std::filesystem::path& dir,
                               const std::vector<std::pair<std::string, std::string>>& tables) {
  std::filesystem::create_directories(dir);
  SourceMap sources;
  for (const auto& [kind, content] : tables) {
    std::filesystem::path p = dir / (kind + ".txt");
    testenv::write_file(p, content);
    sources[kind] = p;
  }
  return sources;
}

}  // namespace kavrin::sessions::testing
