// The proposals of an admission that are offered for approval: every one that
// is not a repair of the claimed coding and that changes the code list when
// applied alone. Pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "checks/approved_pairs.h"
#include "records/analysis_result.h"
#include "records/record.h"
#include "records/suggestion.h"

namespace kavrin::checks {

// Positions into `suggestions`, ascending, without repeats.
std::vector<std::uint64_t> resolve_proposal_conflicts(const records::Record& record,
                                                      std::span<const records::Suggestion> suggestions);

// The offered pairs of every row of the result list.
PairSet resolve_selection(std::span<const records::AnalysisResult> results);

}  // namespace kavrin::checks
