/*
 * Narrows the ticks to the offered proposals and hands what is left to combined_adjrw_gain, which
 * computes the figure.
 */
#include "checks/approved_outcome.h"

#include <algorithm>
#include <iterator>

#include "checks/best_combination.h"
#include "checks/proposal_conflicts.h"

namespace kavrin::checks {

double approved_outcome(const Regrouper* grouper, std::span<const records::AnalysisResult> results,
                        const PairSet& ticks) {
  PairSet offered = resolve_selection(results);
  PairSet approved;
  // Both inputs are ordered sets, so they meet the sorting that set_intersection requires.
  std::set_intersection(offered.begin(), offered.end(), ticks.begin(), ticks.end(),
                        std::inserter(approved, approved.end()));
  return combined_adjrw_gain(grouper, results, approved);
}

}  // namespace kavrin::checks
