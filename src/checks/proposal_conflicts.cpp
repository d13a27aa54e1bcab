/*
 * Tries each proposal alone against the unchanged record, so two offered proposals may still
 * exclude each other.
 */
#include "checks/proposal_conflicts.h"

#include "checks/selection.h"

namespace kavrin::checks {

std::vector<std::uint64_t> resolve_proposal_conflicts(const records::Record& record,
                                                      std::span<const records::Suggestion> suggestions) {
  std::vector<std::uint64_t> offered;
  for (std::size_t i = 0; i < suggestions.size(); ++i) {
    if (suggestions[i].origin == records::kOriginOriginalRepair) continue;
    const records::Suggestion* one[] = {&suggestions[i]};
    // With nothing accepted before it, a lone proposal is selected exactly when it changes the
    // code list.
    if (select_compatible_suggestions(record, one).front().status.selected()) offered.push_back(i);
  }
  return offered;
}

PairSet resolve_selection(std::span<const records::AnalysisResult> results) {
  PairSet pairs;
  // The first number of a pair is the row, the second the position in that row's suggestions.
  for (std::uint64_t row = 0; row < results.size(); ++row)
    for (std::uint64_t p : resolve_proposal_conflicts(results[row].record, results[row].suggestions))
      pairs.insert({row, p});
  return pairs;
}

}  // namespace kavrin::checks
