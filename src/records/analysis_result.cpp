/*
 * Counts dropped proposals by reason and passes result lists to and from the JSON codec.
 */
#include "records/analysis_result.h"

namespace kavrin::records {

void count_dropped(AnalysisResult& result, std::string_view reason) {
  // A reason not yet in the map starts at 0, so its first drop gives 1.
  ++result.dropped[std::string(reason)];
}

Result<std::vector<AnalysisResult>, json::Error> read_analysis_results(json::TextReader& r) {
  std::vector<AnalysisResult> out;
  // A failed read returns here, so a partly filled list never reaches the caller.
  KAVRIN_TRY(json::read_text(r, out));
  return out;
}

Result<std::vector<AnalysisResult>, json::Error> read_analysis_results(std::string_view text) {
  return json::from_text<std::vector<AnalysisResult>>(text);
}

std::string write_results_compact(const std::vector<AnalysisResult>& results) {
  return json::to_compact(results);
}

std::string write_results_pretty(const std::vector<AnalysisResult>& results) {
  return json::to_pretty(results);
}

}  // namespace kavrin::records
