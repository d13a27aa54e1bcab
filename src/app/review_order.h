// The order of the review table's rows. It lives beside the approvals
// because they keep the rows in this order; the window only draws it.
//
// Its confidence rank puts "low" above words it does not know ("low" 1,
// "medium" 2, "high" 3, anything else 0), unlike the rank the local checks
// use to pick proposals (checks::confidence_rank), which ranks "low" with
// unknown words.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checks/approved_pairs.h"
#include "records/analysis_result.h"

namespace kavrin::app {

// (row, suggestion index), ordered by row, then index.
using CellRef = checks::ApprovedPair;

// The sortable columns of the review table.
enum class ReviewColumn : std::uint8_t { Delta = 0, An = 1, Kind = 2, Confidence = 3 };

// The header text of a sortable column.
std::string_view review_column_title(ReviewColumn column);

struct ReviewCellKey {
  std::string an;
  std::string kind;
  std::string confidence;
  // The delta of the proposal a manual edit replaced, when there is one.
  double delta = 0.0;
};

// Requires: row and suggestion name an existing suggestion.
ReviewCellKey review_cell_key(std::span<const records::AnalysisResult> results, std::uint64_t row,
                              std::uint64_t suggestion);

// "low" 1, "medium" 2, "high" 3, any other word 0, after trimming white
// space and lower-casing ASCII letters.
int review_confidence_rank(std::string_view confidence);

struct ReviewOrder {
  ReviewColumn column = ReviewColumn::Delta;
  bool descending = true;
};

// True when `a` orders strictly before `b`. On Delta, at equal deltas a
// cell of the best combination (`*_in_combination`) counts as the larger.
// A delta that is not a number orders after every number in both
// directions (NaNs among themselves only by the combination tie-break), so
// that the order stays a strict weak ordering. Descending reverses every
// other outcome.
bool review_sort_less(const ReviewOrder& order, const ReviewCellKey& a, bool a_in_combination,
                      const ReviewCellKey& b, bool b_in_combination);

// `cells` sorted stably in the review order (keys made from `results`).
void sort_review_cells(std::vector<CellRef>& cells, std::span<const records::AnalysisResult> results,
                       const ReviewOrder& order, const std::set<CellRef>& combination_cells);
// The same with the combination membership given per cell:
// `in_combination[k]` for cells[k] (missing entries count as false).
// Each key is made once per cell, so a sort costs one pass over the
// results plus a sort of plain values.
// `row_an_ranks`, when not empty, gives each row's rank among the
// admission numbers of all rows (equal numbers equal ranks); it spares
// ranking the numbers at each sort by AN.
void sort_review_cells(std::vector<CellRef>& cells, std::span<const records::AnalysisResult> results,
                       const ReviewOrder& order, const std::vector<bool>& in_combination,
                       std::span<const std::uint32_t> row_an_ranks = {});

// Dense ranks of `texts` in byte order: equal texts share a rank.
std::vector<std::uint32_t> dense_text_ranks(const std::vector<std::string_view>& texts);

// Choosing a sortable header: the same column flips the direction; another
// column starts descending for Delta and Confidence, ascending otherwise.
ReviewOrder choose_review_column(const ReviewOrder& current, ReviewColumn picked);

}  // namespace kavrin::app
