// Inputs shared by the subcommands that work on analysis results: a results
// file (a list, or one result) and a list of ticked proposals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "checks/approved_pairs.h"
#include "platform/result.h"
#include "records/analysis_result.h"

namespace kavrin::dev {

// A JSON list of analysis results (the headless output) or a single result.
Result<std::vector<records::AnalysisResult>, std::string> read_results_file(const std::string& path);

// "row:index,row:index,..." (the empty text: no ticks).
Result<checks::PairSet, std::string> parse_ticks(std::string_view text);

}  // namespace kavrin::dev
