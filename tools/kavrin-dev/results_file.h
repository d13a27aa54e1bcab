// Reading analysis results for the subcommands that take a results file:
// a JSON list of results or a single result.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"
#include "records/analysis_result.h"

namespace kavrin::dev {

Result<std::vector<records::AnalysisResult>, std::string> read_results_file(const std::string& path);

}  // namespace kavrin::dev
