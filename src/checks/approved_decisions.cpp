/*
 * Runs the compatible selection over each row's approved suggestions and translates its answers
 * back to suggestion indexes. final_code_lists then keeps the selected ones and puts them in the
 * order in which they are applied.
 */
#include "checks/approved_decisions.h"

#include <algorithm>

namespace kavrin::checks {

ApprovedDecisions code_set_diff(std::span<const records::AnalysisResult> results,
                                const PairSet& approved) {
  ApprovedDecisions out;
  for (std::uint64_t row = 0; row < results.size(); ++row) {
    const records::AnalysisResult& result = results[row];
    std::vector<std::uint64_t> indexes;
    // The set is ordered by row, then index, so this visits just the row's pairs, in ascending
    // index.
    for (auto it = approved.lower_bound({row, 0}); it != approved.end() && it->first == row; ++it)
      if (it->second < result.suggestions.size()) indexes.push_back(it->second);
    if (indexes.empty()) continue;
    std::vector<const records::Suggestion*> refs;
    for (std::uint64_t i : indexes) refs.push_back(&result.suggestions[i]);
    std::vector<SelectionDecision> decisions = select_compatible_suggestions(result.record, refs);
    for (std::size_t k = 0; k < decisions.size(); ++k) {
      const SelectionDecision& d = decisions[k];
      // Positions in a decision count within refs: with approved indexes 2 and 5, a resolved
      // position of 1 means suggestion 5.
      out.emplace(ApprovedPair{row, indexes[k]},
                  ApprovedDecision{d.status, row, indexes[d.resolved_index], d.order});
    }
  }
  return out;
}

std::vector<SelectedChange> final_code_lists(std::span<const records::AnalysisResult> results,
                                             const PairSet& approved) {
  std::vector<SelectedChange> kept;
  for (const auto& [pair, decision] : code_set_diff(results, approved))
    if (decision.status.selected()) kept.push_back({pair, decision});
  // The map yields a row's pairs by suggestion index, which need not be the processing order.
  std::sort(kept.begin(), kept.end(), [](const SelectedChange& a, const SelectedChange& b) {
    if (a.pair.first != b.pair.first) return a.pair.first < b.pair.first;
    return a.decision.order < b.decision.order;
  });
  return kept;
}

}  // namespace kavrin::checks
