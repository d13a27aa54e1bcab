// The best compatible combination of an admission's proposals (the largest
// AdjRW gain, exhaustively up to eight candidates, greedily beyond), and the
// total gain of approved proposals. Pure functions; without a grouper (null)
// nothing is regrouped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "checks/approved_pairs.h"
#include "checks/regrouper.h"
#include "records/analysis_result.h"

namespace kavrin::checks {

// Most candidates searched exhaustively.
inline constexpr std::size_t kMaxExhaustiveCandidates = 8;

// The indexes of `indexes` (in the given order) that can be applied
// together; repairs of the claimed coding never take part.
// Requires: every index is a position of result.suggestions.
std::vector<std::uint64_t> compatible_subset(const records::AnalysisResult& result,
                                             std::span<const std::uint64_t> indexes);

// The AdjRW gain of applying the compatible part of `indexes`: 0.0 for none,
// the stored delta for one, a regrouping for more (none without a grouper or
// when the regrouping fails).
std::optional<double> combination_gain(const records::AnalysisResult& result, const Regrouper* grouper,
                                       std::span<const std::uint64_t> indexes);

// compatible_subset of every suggestion with a delta above 0, in index order.
std::vector<std::uint64_t> positive_gain_subset(const records::AnalysisResult& result);

// The suggestion indexes to apply together, ascending.
std::vector<std::uint64_t> best_suggestion_combination(const Regrouper* grouper,
                                                       const records::AnalysisResult& result);

// The total AdjRW gain of the approved pairs that take effect, regrouping an
// admission when several of its changes are approved. Rounded to six
// decimals; never fails.
double combined_adjrw_gain(const Regrouper* grouper, std::span<const records::AnalysisResult> results,
                           const PairSet& approved);

}  // namespace kavrin::checks
