// Helpers of the sessions tests: small results built in code, a scratch
// folder, and running kavrin-dev with its standard output captured.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/analysis_result.h"

namespace kavrin::sessions::testing {

// A result whose admission has only its AN; grouped, nothing rejected.
records::AnalysisResult bare_result(std::string an);

// A fresh empty folder under the build tree, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs kavrin-dev with `args` (no shell), capturing both output streams.
ToolRun run_dev_tool(const std::vector<std::string>& args);

}  // namespace kavrin::sessions::testing
