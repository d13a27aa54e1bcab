// The approvals (ticks) of App and the review rows kept beside them.
//
// Finding a row's offered proposals and its best combination applies the
// proposals to copies of the admission, which is far too slow to redo for
// every row at every tick, header click or recode once there are tens of
// thousands of proposals. Each row's answers are therefore kept
// (RowUpkeep) and redone only when the row's inputs change: every
// operation first compares a signature of each row's code lists, baseline
// and proposals with the one its answers were made from. The results are
// replaced as a whole only together with a new results_generation, which
// drops every kept answer.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "app/app.h"
#include "checks/approved_decisions.h"
#include "checks/best_combination.h"
#include "checks/grouper_regrouper.h"
#include "checks/proposal_conflicts.h"
#include "checks/regrouping.h"

namespace kavrin::app {
namespace {

void remove_all(std::vector<CellRef>& order, const CellRef& cell) {
  order.erase(std::remove(order.begin(), order.end(), cell), order.end());
}

// A 64-bit digest of the values fed to it in order, one 64-bit word at a
// time. It only tells whether a row changed since its answers were made.
class Digest {
 public:
  // Each step is a bijection of the state for a given word and of the word
  // for a given state, so changing any one word always changes the digest.
  void number(std::uint64_t v) {
    const std::uint64_t z = (state_ ^ v) * 0x9E3779B97F4A7C15ull;
    state_ = z ^ (z >> 29);
  }
  void real(double v) { number(std::bit_cast<std::uint64_t>(v)); }
  // Eight bytes at a time (the last word padded with zeros), then the
  // length, so that texts that differ only in trailing zeros differ too.
  void text(std::string_view s) {
    std::size_t at = 0;
    for (; at + 8 <= s.size(); at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, s.data() + at, 8);
      number(word);
    }
    if (at < s.size()) {
      std::uint64_t word = 0;
      for (std::size_t k = at; k < s.size(); ++k) word = (word << 8) | static_cast<unsigned char>(s[k]);
      number(word);
    }
    number(s.size());
  }
  void optional_text(const std::optional<std::string>& s) {
    number(s.has_value());
    if (s) text(*s);
  }
  std::uint64_t value() const { return state_; }

 private:
  std::uint64_t state_ = 0x243F6A8885A308D3ull;
};

// Everything the offered-proposal check and the best combination read of a
// row, except the admission's fields that no operation changes in place
// (age, stay, charges...): those change only with the whole results.
std::uint64_t row_signature(const records::AnalysisResult& r) {
  Digest d;
  d.text(r.record.an);
  d.number(r.record.diagnoses.size());
  for (const records::Diagnosis& dx : r.record.diagnoses) {
    d.text(dx.code);
    d.number(static_cast<std::uint64_t>(static_cast<std::uint32_t>(dx.dtype)));
  }
  d.number(r.record.procedures.size());
  for (const records::Procedure& p : r.record.procedures) d.text(p.code);
  d.number(r.record.claim_evidence.has_value());
  if (r.record.claim_evidence) {
    d.number(r.record.claim_evidence->procedures.size());
    for (const records::ClaimProcedure& p : r.record.claim_evidence->procedures) d.text(p.code);
  }
  d.number(r.baseline_valid);
  d.real(r.baseline_adjrw);
  d.number(r.suggestions.size());
  for (const records::Suggestion& s : r.suggestions) {
    d.text(s.kind);
    d.optional_text(s.current_code);
    d.text(s.proposed_code);
    d.text(s.confidence);
    d.text(s.origin);
    d.real(s.delta_adjrw);
    d.number(s.cloud_rewrite.has_value());
    if (s.cloud_rewrite) {
      d.number(s.cloud_rewrite->keep_replaced_secondary);
      d.number(s.cloud_rewrite->remove_secondary_codes.size());
      for (const std::string& code : s.cloud_rewrite->remove_secondary_codes) d.text(code);
    }
  }
  return d.value();
}

// The part of an admission that the offered-proposal check reads: its
// diagnoses and procedures (the claim evidence's procedures included).
// Checking on this copy spares copying drugs, charges and services for
// every proposal tried.
records::Record selection_inputs(const records::Record& record) {
  records::Record slim;
  slim.an = record.an;
  slim.diagnoses = record.diagnoses;
  slim.procedures = record.procedures;
  if (record.claim_evidence) {
    slim.claim_evidence.emplace();
    slim.claim_evidence->procedures = record.claim_evidence->procedures;
  }
  return slim;
}

}  // namespace

void App::sync_row_upkeep() const {
  if (upkeep_generation_ != results_generation || row_upkeep_.size() != results.size()) {
    row_upkeep_.assign(results.size(), RowUpkeep{});
    upkeep_generation_ = results_generation;
    for (std::size_t row = 0; row < results.size(); ++row) row_upkeep_[row].signature = row_signature(results[row]);
    combination_cells_kept_ = false;
    changed_rows_.clear();
    an_ranks_.clear();
    return;
  }
  for (std::size_t row = 0; row < results.size(); ++row) {
    const std::uint64_t signature = row_signature(results[row]);
    if (signature == row_upkeep_[row].signature) continue;
    row_upkeep_[row] = RowUpkeep{};
    row_upkeep_[row].signature = signature;
    changed_rows_.push_back(row);
    an_ranks_.clear();  // only a change in place, so rare
  }
}

const std::vector<std::uint32_t>& App::an_ranks() const {
  if (an_ranks_.size() != results.size()) {
    std::vector<std::string_view> ans;
    ans.reserve(results.size());
    for (const records::AnalysisResult& r : results) ans.push_back(r.record.an);
    an_ranks_ = dense_text_ranks(ans);
  }
  return an_ranks_;
}

const std::vector<std::uint64_t>& App::offered_of(std::uint64_t row) const {
  RowUpkeep& upkeep = row_upkeep_[row];
  if (!upkeep.offered) {
    const records::AnalysisResult& r = results[row];
    upkeep.offered = r.suggestions.empty()
                         ? std::vector<std::uint64_t>{}
                         : checks::resolve_proposal_conflicts(selection_inputs(r.record), r.suggestions);
  }
  return *upkeep.offered;
}

const std::vector<std::uint64_t>& App::combination_of(std::uint64_t row) const {
  RowUpkeep& upkeep = row_upkeep_[row];
  if (!upkeep.combination || upkeep.combination_tables != grouper.get()) {
    std::optional<checks::GrouperRegrouper> regrouper;
    if (grouper) regrouper.emplace(*grouper);
    upkeep.combination = results[row].suggestions.empty()
                             ? std::vector<std::uint64_t>{}
                             : checks::best_suggestion_combination(regrouper ? &*regrouper : nullptr, results[row]);
    upkeep.combination_tables = grouper.get();
  }
  return *upkeep.combination;
}

// The combined gain of the ticks whose proposals are offered now (ticks of
// hidden proposals count again once they are shown): the gain of each row's
// approved proposals, rounded to six decimals, summed in row order and
// rounded again, as checks::combined_adjrw_gain adds them up. A row's gain
// is kept while its approved proposals and its inputs stay the same.
double App::approved_gain_synced() const {
  std::optional<checks::GrouperRegrouper> regrouper;
  if (grouper) regrouper.emplace(*grouper);
  double total = 0.0;
  std::vector<std::uint64_t> approved;
  auto tick = tick_set.begin();
  while (tick != tick_set.end()) {
    const std::uint64_t row = tick->first;
    approved.clear();
    for (; tick != tick_set.end() && tick->first == row; ++tick) {
      if (row >= results.size()) continue;
      const std::vector<std::uint64_t>& offered = offered_of(row);
      if (std::binary_search(offered.begin(), offered.end(), tick->second)) approved.push_back(tick->second);
    }
    if (approved.empty()) continue;
    RowUpkeep& upkeep = row_upkeep_[row];
    if (!upkeep.gain_ticks || *upkeep.gain_ticks != approved || upkeep.gain_tables != grouper.get()) {
      checks::PairSet one_row;
      for (std::uint64_t i : approved) one_row.emplace_hint(one_row.end(), 0, i);
      upkeep.gain = checks::combined_adjrw_gain(regrouper ? &*regrouper : nullptr,
                                                std::span<const records::AnalysisResult>(&results[row], 1), one_row);
      upkeep.gain_ticks = approved;
      upkeep.gain_tables = grouper.get();
    }
    total += upkeep.gain;
  }
  return checks::round6(total);
}

double App::compute_approved_gain() const {
  sync_row_upkeep();
  return approved_gain_synced();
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

void App::refresh_combinations_synced() {
  if (combination_cells_kept_ && combination_cells_tables_ == grouper.get()) {
    // Built from the kept answers: only the changed rows are redone.
    for (std::uint64_t row : changed_rows_) {
      combination_cells.erase(combination_cells.lower_bound({row, 0}), combination_cells.lower_bound({row + 1, 0}));
      for (std::uint64_t i : combination_of(row)) combination_cells.emplace(row, i);
    }
  } else {
    combination_cells.clear();
    for (std::uint64_t row = 0; row < results.size(); ++row) {
      // Rows and indexes ascend, so every insertion goes at the end.
      for (std::uint64_t i : combination_of(row)) combination_cells.emplace_hint(combination_cells.end(), row, i);
    }
    combination_cells_kept_ = true;
    combination_cells_tables_ = grouper.get();
  }
  changed_rows_.clear();
}

void App::refresh_combinations() {
  sync_row_upkeep();
  refresh_combinations_synced();
}

void App::build_offered_cells(std::vector<CellRef>& cells, std::vector<bool>& in_combination) const {
  cells.clear();
  in_combination.clear();
  cells.reserve(review_cells.size());
  in_combination.reserve(review_cells.size());
  // The cells are built in (row, index) order, the order of
  // combination_cells, so membership is one walk over both.
  auto member = combination_cells.begin();
  for (std::uint64_t row = 0; row < results.size(); ++row) {
    for (std::uint64_t i : offered_of(row)) {
      const CellRef cell{row, i};
      while (member != combination_cells.end() && *member < cell) ++member;
      cells.push_back(cell);
      in_combination.push_back(member != combination_cells.end() && *member == cell);
    }
  }
}

void App::sort_in_review_order(std::vector<CellRef>& cells, const std::vector<bool>& in_combination) const {
  const ReviewOrder order{sort_column, sort_descending};
  sort_review_cells(cells, results, order, in_combination,
                    order.column == ReviewColumn::An ? std::span<const std::uint32_t>(an_ranks())
                                                     : std::span<const std::uint32_t>());
}

void App::recompute_conflicts_synced() {
  std::optional<CellRef> remembered;
  if (selected_cell && *selected_cell < review_cells.size()) remembered = review_cells[*selected_cell];
  std::vector<CellRef> cells;
  std::vector<bool> in_combination;
  build_offered_cells(cells, in_combination);
  sort_in_review_order(cells, in_combination);
  review_cells = std::move(cells);
  if (remembered) {
    auto it = std::find(review_cells.begin(), review_cells.end(), *remembered);
    selected_cell = it == review_cells.end() ? std::nullopt
                                             : std::optional<std::uint64_t>(it - review_cells.begin());
  }
}

void App::recompute_conflicts() {
  sync_row_upkeep();
  recompute_conflicts_synced();
}

void App::reconcile_ticks() {
  // Each cell's previous position (a cell shown twice keeps its later one),
  // indexed by the cell's place among all suggestions.
  constexpr std::size_t kNew = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> first_slot(results.size() + 1, 0);
  for (std::size_t row = 0; row < results.size(); ++row)
    first_slot[row + 1] = first_slot[row] + results[row].suggestions.size();
  const auto slot_of = [&](const CellRef& cell) -> std::optional<std::size_t> {
    if (cell.first >= results.size() || cell.second >= results[cell.first].suggestions.size()) return std::nullopt;
    return first_slot[cell.first] + cell.second;
  };
  std::vector<std::size_t> old_position(first_slot.back(), kNew);
  const std::size_t old_count = review_cells.size();
  for (std::size_t i = 0; i < old_count; ++i) {
    if (auto slot = slot_of(review_cells[i])) old_position[*slot] = i;
  }
  std::optional<CellRef> remembered;
  if (selected_cell && *selected_cell < review_cells.size()) remembered = review_cells[*selected_cell];

  sync_row_upkeep();
  refresh_combinations_synced();
  approved_gain = approved_gain_synced();

  // The rows as a rebuild would give them, except that the cells shown
  // before keep their previous order and the new ones follow, among
  // themselves in review order. Previous positions are distinct, so each
  // shown cell goes straight to its old place and the gaps close up; only
  // the new cells are sorted.
  std::vector<CellRef> cells;
  std::vector<bool> in_combination;
  build_offered_cells(cells, in_combination);
  std::vector<std::optional<CellRef>> shown(old_count);
  std::vector<CellRef> added;
  std::vector<bool> added_in_combination;
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const auto slot = slot_of(cells[k]);
    const std::size_t before = slot ? old_position[*slot] : kNew;
    if (before == kNew) {
      added.push_back(cells[k]);
      added_in_combination.push_back(in_combination[k]);
    } else {
      shown[before] = cells[k];
    }
  }
  sort_in_review_order(added, added_in_combination);
  std::vector<CellRef> ordered;
  ordered.reserve(cells.size());
  for (const std::optional<CellRef>& cell : shown) {
    if (cell) ordered.push_back(*cell);
  }
  ordered.insert(ordered.end(), added.begin(), added.end());
  review_cells = std::move(ordered);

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
