/*
 * Looks for the set of an admission's suggestions with the highest AdjRW gain, and totals the gain
 * of approved changes over many admissions. Every trial set is valued by combination_gain, which
 * first reduces it to its compatible members. Few candidates are searched exhaustively and many
 * greedily; when a gain cannot be computed, the search gives up and the suggestions with a
 * positive gain of their own are used.
 */
#include "checks/best_combination.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "checks/approved_decisions.h"
#include "checks/regrouping.h"
#include "checks/selection.h"

namespace kavrin::checks {
namespace {

using records::AnalysisResult;
using Indexes = std::vector<std::uint64_t>;

// The pointers refer into result.suggestions, so the result must outlive them. Indexes are not
// checked and must be in range.
std::vector<const records::Suggestion*> refs_of(const AnalysisResult& result,
                                                std::span<const std::uint64_t> indexes) {
  std::vector<const records::Suggestion*> refs;
  refs.reserve(indexes.size());
  for (std::uint64_t i : indexes) refs.push_back(&result.suggestions[i]);
  return refs;
}

// The held trial of a greedy pass: replaced only by a clearly better one.
struct Held {
  std::optional<Indexes> set;
  double gain = 0.0;
};

// Tries `trial` against the current gain; false when its gain cannot be
// computed (the search is then abandoned).
bool consider(const AnalysisResult& result, const Regrouper* grouper, Indexes trial,
              double current_gain, Held& held) {
  // The greedy search appends new candidates at the end; sorting hands the selection its proposals
  // in suggestion order however the trial was built.
  std::sort(trial.begin(), trial.end());
  std::optional<double> g = combination_gain(result, grouper, trial);
  if (!g) return false;
  // A trial must beat the current set by more than the tolerance, and also any trial already held,
  // so among near-equal trials the earliest stays.
  if (*g > current_gain + kGainTolerance && (!held.set || *g > held.gain + kGainTolerance)) {
    held.set = std::move(trial);
    held.gain = *g;
  }
  return true;
}

std::optional<Indexes> greedy_search(const AnalysisResult& result, const Regrouper* grouper,
                                     const Indexes& candidates) {
  Indexes current = positive_gain_subset(result);
  std::optional<double> start = combination_gain(result, grouper, current);
  if (!start) return std::nullopt;
  double current_gain = *start;
  // Each round adds one or two candidates and removes none, so the loop ends at the latest when no
  // candidate is left outside.
  for (;;) {
    Indexes outside;
    for (std::uint64_t c : candidates)
      if (std::find(current.begin(), current.end(), c) == current.end()) outside.push_back(c);
    if (outside.empty()) break;
    Held held;
    for (std::uint64_t c : outside) {
      Indexes trial = current;
      trial.push_back(c);
      if (!consider(result, grouper, std::move(trial), current_gain, held)) return std::nullopt;
    }
    // Pairs are tried only when no single addition helps, to find two changes that raise the gain
    // only together.
    if (!held.set) {
      for (std::size_t i = 0; i < outside.size(); ++i) {
        for (std::size_t j = i + 1; j < outside.size(); ++j) {
          Indexes trial = current;
          trial.push_back(outside[i]);
          trial.push_back(outside[j]);
          if (!consider(result, grouper, std::move(trial), current_gain, held)) return std::nullopt;
        }
      }
    }
    if (!held.set) break;
    current = std::move(*held.set);
    current_gain = held.gain;
  }
  // The current set may still hold members that the selection turned away while it was being
  // valued, so it is reduced once more.
  return compatible_subset(result, current);
}

// Bit k of a mask stands for candidates[k]. The shift needs fewer than 32 candidates, and the work
// doubles with each one, which is why the caller sets a limit.
std::optional<Indexes> exhaustive_search(const AnalysisResult& result, const Regrouper* grouper,
                                         const Indexes& candidates) {
  const std::uint32_t m = static_cast<std::uint32_t>(candidates.size());
  // Mask 0 is the empty set with gain 0, so the first set held must gain more than the tolerance.
  std::uint32_t held_mask = 0;
  double held_gain = 0.0;
  for (std::uint32_t mask = 1; mask < (1u << m); ++mask) {
    Indexes set;
    for (std::uint32_t k = 0; k < m; ++k)
      if (mask & (1u << k)) set.push_back(candidates[k]);
    std::optional<double> g = combination_gain(result, grouper, set);
    if (!g) return std::nullopt;
    bool better = *g > held_gain + kGainTolerance;
    // Near-equal gains go to the set with fewer changes: if candidates 0 and 1 (mask 3) gain 0.5
    // and candidate 2 alone (mask 4) also gains 0.5, mask 4 replaces mask 3.
    bool as_good_and_smaller =
        *g > held_gain - kGainTolerance && std::popcount(mask) < std::popcount(held_mask);
    if (better || as_good_and_smaller) {
      held_mask = mask;
      held_gain = *g;
    }
  }
  Indexes held;
  for (std::uint32_t k = 0; k < m; ++k)
    if (held_mask & (1u << k)) held.push_back(candidates[k]);
  return compatible_subset(result, held);
}

}  // namespace

Indexes compatible_subset(const AnalysisResult& result, std::span<const std::uint64_t> indexes) {
  Indexes kept;
  for (std::uint64_t i : indexes)
    if (result.suggestions[i].origin != records::kOriginOriginalRepair) kept.push_back(i);
  // Nothing to select: spares building the record's code list, which most
  // admissions (those without proposals) would otherwise pay for.
  if (kept.empty()) return kept;
  std::vector<const records::Suggestion*> refs = refs_of(result, kept);
  std::vector<SelectionDecision> decisions = select_compatible_suggestions(result.record, refs);
  Indexes out;
  // A suggestion that the selection resolved to another position is left out, so the result lists
  // only those that stand for themselves.
  for (std::size_t k = 0; k < kept.size(); ++k)
    if (decisions[k].status.selected() && decisions[k].resolved_index == k) out.push_back(kept[k]);
  return out;
}

std::optional<double> combination_gain(const AnalysisResult& result, const Regrouper* grouper,
                                       std::span<const std::uint64_t> indexes) {
  Indexes compatible = compatible_subset(result, indexes);
  if (compatible.empty()) return 0.0;
  // A single change already carries its own gain, so the grouper is needed only from two
  // compatible changes on; without one the gain is then unknown, not zero.
  if (compatible.size() == 1) return result.suggestions[compatible.front()].delta_adjrw;
  if (grouper == nullptr) return std::nullopt;
  std::vector<const records::Suggestion*> refs = refs_of(result, compatible);
  return group_with_changes(*grouper, result.record, result.baseline_adjrw, refs);
}

Indexes positive_gain_subset(const AnalysisResult& result) {
  Indexes positive;
  for (std::uint64_t i = 0; i < result.suggestions.size(); ++i)
    if (result.suggestions[i].delta_adjrw > 0) positive.push_back(i);  // NaN compares false
  return compatible_subset(result, positive);
}

Indexes best_suggestion_combination(const Regrouper* grouper, const AnalysisResult& result) {
  Indexes candidates;
  // Zero-gain suggestions are candidates as well, because they may add to the gain in combination,
  // though positive_gain_subset leaves them out.
  for (std::uint64_t i = 0; i < result.suggestions.size(); ++i)
    if (result.suggestions[i].delta_adjrw >= 0) candidates.push_back(i);  // NaN compares false
  // With fewer than two candidates there is nothing to combine, and without a valid baseline no
  // combined gain is worked out.
  if (candidates.size() < 2 || !result.baseline_valid) return positive_gain_subset(result);
  std::optional<Indexes> found = candidates.size() <= kMaxExhaustiveCandidates
                                     ? exhaustive_search(result, grouper, candidates)
                                     : greedy_search(result, grouper, candidates);
  if (!found) return positive_gain_subset(result);
  return *found;
}

double combined_adjrw_gain(const Regrouper* grouper, std::span<const AnalysisResult> results,
                           const PairSet& approved) {
  std::vector<SelectedChange> changes = final_code_lists(results, approved);
  double total = 0.0;
  std::size_t i = 0;
  // The changes are sorted by row, so one pass meets each row as one block. The inner loop
  // consumes at least one change, even a skipped one, so the outer loop moves on.
  while (i < changes.size()) {
    const std::uint64_t row = changes[i].pair.first;
    std::vector<const records::Suggestion*> refs;
    for (; i < changes.size() && changes[i].pair.first == row; ++i) {
      if (row >= results.size() || changes[i].pair.second >= results[row].suggestions.size()) continue;
      refs.push_back(&results[row].suggestions[changes[i].pair.second]);
    }
    if (refs.empty()) continue;
    const AnalysisResult& result = results[row];
    double sum = 0.0;
    for (const records::Suggestion* s : refs) sum += s->delta_adjrw;
    double value = sum;
    // Gains of changes in one admission need not add up: 0.2 and 0.3 count as 0.5 only when the
    // row cannot be regrouped, otherwise the regrouped figure replaces the sum.
    if (refs.size() > 1 && result.baseline_valid && grouper != nullptr)
      value = group_with_changes(*grouper, result.record, result.baseline_adjrw, refs).value_or(sum);
    // Each row is rounded before it is added, so the total is built from the rounded row values.
    total += round6(value);
  }
  return round6(total);
}

}  // namespace kavrin::checks
