// Everything the analysis of one admission produced. Saved sessions hold the
// list of results as compact text, the headless run prints it pretty; both
// read back through read_analysis_results.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "records/dropped_proposal.h"
#include "records/finite_float.h"
#include "records/record.h"
#include "records/suggestion.h"
#include "records/versions.h"

namespace kavrin::records {

// One executed analysis step ("original", "pass N", "correction N",
// "finalize") with the rule identifier it reported.
struct RuleExecuted {
  std::string step;
  std::string rule;

  friend bool operator==(const RuleExecuted&, const RuleExecuted&) = default;

  static constexpr std::string_view kJsonName = "RuleExecuted";
  static constexpr auto json_fields() {
    return std::tuple{json::field("step", &RuleExecuted::step), json::field("rule", &RuleExecuted::rule)};
  }
};

// One reason why an admission's data was kept away from the service.
struct DataRejection {
  std::string reason;
  std::string detail;

  friend bool operator==(const DataRejection&, const DataRejection&) = default;

  static constexpr std::string_view kJsonName = "DataRejection";
  static constexpr auto json_fields() {
    return std::tuple{json::field("reason", &DataRejection::reason),
                      json::field("detail", &DataRejection::detail)};
  }
};

struct AnalysisResult {
  // An unreadable saved block reads as the marker block (versions.h).
  std::optional<Versions> analysis_versions;
  Record record;
  std::optional<std::string> baseline_drg;
  double baseline_rw = 0.0;
  double baseline_adjrw = 0.0;
  bool baseline_valid = false;
  std::int32_t baseline_pcl = 0;
  std::vector<Suggestion> suggestions;
  std::uint32_t llm_failed_passes = 0;
  std::uint32_t llm_passes = 0;
  bool grouper_failed = false;
  std::string grouper_error;
  std::map<std::string, std::uint32_t> dropped;
  std::vector<DroppedProposal> dropped_detail;
  std::uint32_t proposed_total = 0;
  std::optional<std::vector<json::usize>> optimal_rows;
  std::vector<OriginalFinding> original_findings;
  std::vector<RuleExecuted> rules_executed;
  std::vector<DataRejection> data_rejected;

  friend bool operator==(const AnalysisResult&, const AnalysisResult&) = default;
  // A deep copy of all fields, nested records included.
  AnalysisResult clone() const { return *this; }

  static constexpr std::string_view kJsonName = "AnalysisResult";
  static constexpr auto json_fields() {
    using json::field;
    using json::kDefault;
    return std::tuple{
        field<UnsupportedSavedFormat>("analysis_versions", &AnalysisResult::analysis_versions,
                                      kDefault | json::kSkipIfNone),
        field("record", &AnalysisResult::record),
        field("baseline_drg", &AnalysisResult::baseline_drg),
        field<FiniteF64>("baseline_rw", &AnalysisResult::baseline_rw),
        field<FiniteF64>("baseline_adjrw", &AnalysisResult::baseline_adjrw),
        field("baseline_valid", &AnalysisResult::baseline_valid),
        field("baseline_pcl", &AnalysisResult::baseline_pcl),
        field("suggestions", &AnalysisResult::suggestions),
        field("llm_failed_passes", &AnalysisResult::llm_failed_passes),
        field("llm_passes", &AnalysisResult::llm_passes),
        field("grouper_failed", &AnalysisResult::grouper_failed),
        field("grouper_error", &AnalysisResult::grouper_error),
        field("dropped", &AnalysisResult::dropped),
        field("dropped_detail", &AnalysisResult::dropped_detail, kDefault | json::kSkipIfEmpty),
        field("proposed_total", &AnalysisResult::proposed_total),
        field("optimal_rows", &AnalysisResult::optimal_rows, kDefault),
        field("original_findings", &AnalysisResult::original_findings, kDefault),
        field("rules_executed", &AnalysisResult::rules_executed, kDefault | json::kSkipIfEmpty),
        field("data_rejected", &AnalysisResult::data_rejected, kDefault | json::kSkipIfEmpty)};
  }
};

// Adds 1 to the result's `dropped` count of `reason` (inserting it at 1).
void count_dropped(AnalysisResult& result, std::string_view reason);

// The list of results (a saved session's "results", the headless output):
// a JSON array of results; the first failing element fails the whole list.
Result<std::vector<AnalysisResult>, json::Error> read_analysis_results(json::TextReader& r);
// The same for a whole document (only white space may follow the list).
Result<std::vector<AnalysisResult>, json::Error> read_analysis_results(std::string_view text);

// The compact text of a result list (inside a saved session) and the pretty
// text of the headless output; an empty list is "[]".
std::string write_results_compact(const std::vector<AnalysisResult>& results);
std::string write_results_pretty(const std::vector<AnalysisResult>& results);

}  // namespace kavrin::records

// Each record's codec is compiled once, in records/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::records::RuleExecuted>;
extern template struct kavrin::json::Codec<kavrin::records::DataRejection>;
extern template struct kavrin::json::Codec<kavrin::records::AnalysisResult>;
