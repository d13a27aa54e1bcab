// The proposal builders of the pass driver: a review candidate turned into
// a Suggestion, and the chart findings of a case turned into report entries
// (with a ready-made removal where the finding names a secondary code to
// remove and the case still groups without it).
#pragma once

#include <string_view>
#include <vector>

#include "checks/regrouper.h"
#include "protocol/candidate_wire.h"
#include "protocol/chart_finding.h"
#include "protocol/variant_wire.h"
#include "records/analysis_result.h"
#include "records/record.h"
#include "records/suggestion.h"

namespace kavrin::analysis {

// The proposal of `candidate` in `variant` (its `original` or its `twin`),
// not yet regrouped: every grouping value 0, `valid` true.
records::Suggestion suggestion_from_candidate(std::string_view an, const protocol::CandidateWire& candidate,
                                              const protocol::VariantWire& variant);

// Appends one OriginalFinding per finding, in order, to
// `result.original_findings`, and for each finding that is not a report rule
// and names a secondary code to remove, a "remove_sdx" suggestion to
// `result.suggestions` when the case still groups without that code.
// `baseline` is the grouping of `record` as coded. Never fails.
void build_case_report(const checks::Regrouper& grouper, const records::Record& record,
                       const checks::Regrouping& baseline,
                       const std::vector<protocol::ChartFindingWire>& findings, records::AnalysisResult& result);

}  // namespace kavrin::analysis
