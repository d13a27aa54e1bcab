// Which approved proposals really take effect: the compatible selection run
// over the approved proposals of each admission. Pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "checks/approved_pairs.h"
#include "checks/selection.h"
#include "records/analysis_result.h"

namespace kavrin::checks {

struct ApprovedDecision {
  // As the selection gave it; a blocker position counts in the row's list of
  // approved proposals, not in its suggestions.
  SelectionStatus status;
  std::uint64_t row = 0;
  // The decision's resolved position as a suggestion index of the row.
  std::uint64_t resolved_suggestion = 0;
  // Rank in the row's processing order.
  std::uint64_t order = 0;
  friend bool operator==(const ApprovedDecision&, const ApprovedDecision&) = default;
};

using ApprovedDecisions = std::map<ApprovedPair, ApprovedDecision>;

// One entry per approved pair that names an existing suggestion.
ApprovedDecisions code_set_diff(std::span<const records::AnalysisResult> results,
                                const PairSet& approved);

struct SelectedChange {
  ApprovedPair pair;
  ApprovedDecision decision;
};

// The Selected approved changes, by row, then by processing order.
std::vector<SelectedChange> final_code_lists(std::span<const records::AnalysisResult> results,
                                             const PairSet& approved);

}  // namespace kavrin::checks
