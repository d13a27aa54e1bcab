// The AdjRW gain of the user's ticks: only the offered proposals count.
#pragma once

#include <span>

#include "checks/approved_pairs.h"
#include "checks/regrouper.h"
#include "records/analysis_result.h"

namespace kavrin::checks {

// combined_adjrw_gain of the ticks that are also offered; ticks outside the
// list or on proposals that are not offered are ignored. Never fails.
double approved_outcome(const Regrouper* grouper, std::span<const records::AnalysisResult> results,
                        const PairSet& ticks);

}  // namespace kavrin::checks
