// The approvals (ticks) of App and the review rows kept beside them.
#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "app/app.h"
#include "checks/approved_outcome.h"
#include "checks/best_combination.h"
#include "checks/grouper_regrouper.h"
#include "checks/proposal_conflicts.h"

namespace kavrin::app {
namespace {

void remove_all(std::vector<CellRef>& order, const CellRef& cell) {
  order.erase(std::remove(order.begin(), order.end(), cell), order.end());
}

}  // namespace

double App::compute_approved_gain() const {
  std::optional<checks::GrouperRegrouper> regrouper;
  if (grouper) regrouper.emplace(*grouper);
  return checks::approved_outcome(regrouper ? &*regrouper : nullptr, results, tick_set);
}

void App::toggle_tick(std::uint64_t row, std::uint64_t suggestion) {
  const CellRef cell{row, suggestion};
  if (tick_set.erase(cell) > 0) {
    remove_all(tick_order, cell);
  } else {
    tick_set.insert(cell);
    tick_order.push_back(cell);
  }
  approved_gain = compute_approved_gain();
  (void)persist_session();
}

void App::untick(const std::vector<CellRef>& cells) {
  for (const CellRef& cell : cells) {
    if (tick_set.erase(cell) > 0) remove_all(tick_order, cell);
  }
  approved_gain = compute_approved_gain();
  (void)persist_session();
}

void App::refresh_combinations() {
  combination_cells.clear();
  std::optional<checks::GrouperRegrouper> regrouper;
  if (grouper) regrouper.emplace(*grouper);
  for (std::uint64_t row = 0; row < results.size(); ++row) {
    for (std::uint64_t i : checks::best_suggestion_combination(regrouper ? &*regrouper : nullptr, results[row])) {
      combination_cells.emplace(row, i);
    }
  }
}

void App::recompute_conflicts() {
  std::optional<CellRef> remembered;
  if (selected_cell && *selected_cell < review_cells.size()) remembered = review_cells[*selected_cell];
  std::vector<CellRef> cells;
  for (std::uint64_t row = 0; row < results.size(); ++row) {
    for (std::uint64_t i : checks::resolve_proposal_conflicts(results[row].record, results[row].suggestions)) {
      cells.emplace_back(row, i);
    }
  }
  sort_review_cells(cells, results, ReviewOrder{sort_column, sort_descending}, combination_cells);
  review_cells = std::move(cells);
  if (remembered) {
    auto it = std::find(review_cells.begin(), review_cells.end(), *remembered);
    selected_cell = it == review_cells.end() ? std::nullopt
                                             : std::optional<std::uint64_t>(it - review_cells.begin());
  }
}

void App::reconcile_ticks() {
  std::map<CellRef, std::size_t> old_position;
  for (std::size_t i = 0; i < review_cells.size(); ++i) old_position[review_cells[i]] = i;
  std::optional<CellRef> remembered;
  if (selected_cell && *selected_cell < review_cells.size()) remembered = review_cells[*selected_cell];
  refresh_combinations();
  approved_gain = compute_approved_gain();
  recompute_conflicts();
  const auto key = [&](const CellRef& cell) {
    auto it = old_position.find(cell);
    return it == old_position.end() ? std::numeric_limits<std::size_t>::max() : it->second;
  };
  std::stable_sort(review_cells.begin(), review_cells.end(),
                   [&](const CellRef& a, const CellRef& b) { return key(a) < key(b); });
  selected_cell.reset();
  if (remembered) {
    auto it = std::find(review_cells.begin(), review_cells.end(), *remembered);
    if (it != review_cells.end()) selected_cell = static_cast<std::uint64_t>(it - review_cells.begin());
  }
  (void)persist_session();
}

void App::choose_sort_column(ReviewColumn column) {
  const ReviewOrder next = choose_review_column(ReviewOrder{sort_column, sort_descending}, column);
  sort_column = next.column;
  sort_descending = next.descending;
  recompute_conflicts();
}

}  // namespace kavrin::app
