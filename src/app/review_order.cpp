#include "app/review_order.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kavrin::app {
namespace {

int compare_text(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The fields compared, borrowed from the results for one sort.
struct KeyView {
  std::string_view an;
  std::string_view kind;
  int rank = 0;
  double delta = 0.0;
  bool combination = false;
};

double key_delta(const records::Suggestion& s) {
  return s.manual_original.has_value() ? s.manual_original->delta_adjrw : s.delta_adjrw;
}

// Negative, zero or positive as a orders before, with or after b, ascending,
// except that a NaN delta is handled by the caller.
int compare_delta(double a, bool a_comb, double b, bool b_comb) {
  if (!std::isnan(a) && !std::isnan(b)) {
    if (a < b) return -1;
    if (a > b) return 1;
  }
  return static_cast<int>(a_comb) - static_cast<int>(b_comb);
}

bool less_of(const ReviewOrder& order, const KeyView& a, const KeyView& b) {
  int c = 0;
  switch (order.column) {
    case ReviewColumn::Delta: {
      const bool a_nan = std::isnan(a.delta);
      const bool b_nan = std::isnan(b.delta);
      if (a_nan != b_nan) return b_nan;  // numbers first, in both directions
      c = compare_delta(a.delta, a.combination, b.delta, b.combination);
      break;
    }
    case ReviewColumn::An: c = compare_text(a.an, b.an); break;
    case ReviewColumn::Kind: c = compare_text(a.kind, b.kind); break;
    case ReviewColumn::Confidence: c = a.rank - b.rank; break;
  }
  if (order.descending) c = -c;
  return c < 0;
}

}  // namespace

std::string_view review_column_title(ReviewColumn column) {
  switch (column) {
    case ReviewColumn::Delta: return "Δ AdjRW";
    case ReviewColumn::An: return "AN";
    case ReviewColumn::Kind: return "ประเภท";
    case ReviewColumn::Confidence: return "ความมั่นใจ";
  }
  return "";
}

ReviewCellKey review_cell_key(std::span<const records::AnalysisResult> results, std::uint64_t row,
                              std::uint64_t suggestion) {
  const records::AnalysisResult& r = results[row];
  const records::Suggestion& s = r.suggestions[suggestion];
  return ReviewCellKey{r.record.an, s.kind, s.confidence, key_delta(s)};
}

int review_confidence_rank(std::string_view confidence) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!confidence.empty() && blank(confidence.front())) confidence.remove_prefix(1);
  while (!confidence.empty() && blank(confidence.back())) confidence.remove_suffix(1);
  std::string lower(confidence);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (lower == "low") return 1;
  if (lower == "medium") return 2;
  if (lower == "high") return 3;
  return 0;
}

bool review_sort_less(const ReviewOrder& order, const ReviewCellKey& a, bool a_in_combination,
                      const ReviewCellKey& b, bool b_in_combination) {
  const KeyView va{a.an, a.kind, review_confidence_rank(a.confidence), a.delta, a_in_combination};
  const KeyView vb{b.an, b.kind, review_confidence_rank(b.confidence), b.delta, b_in_combination};
  return less_of(order, va, vb);
}

void sort_review_cells(std::vector<CellRef>& cells, std::span<const records::AnalysisResult> results,
                       const ReviewOrder& order, const std::set<CellRef>& combination_cells) {
  // The keys do not change during one sort, so they are made once per cell.
  std::vector<KeyView> keys;
  keys.reserve(cells.size());
  for (const CellRef& cell : cells) {
    const records::AnalysisResult& r = results[cell.first];
    const records::Suggestion& s = r.suggestions[cell.second];
    KeyView k{r.record.an, s.kind, 0, key_delta(s), false};
    if (order.column == ReviewColumn::Confidence) k.rank = review_confidence_rank(s.confidence);
    if (order.column == ReviewColumn::Delta) k.combination = combination_cells.contains(cell);
    keys.push_back(k);
  }
  std::vector<std::size_t> positions(cells.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  std::stable_sort(positions.begin(), positions.end(),
                   [&](std::size_t a, std::size_t b) { return less_of(order, keys[a], keys[b]); });
  std::vector<CellRef> sorted;
  sorted.reserve(cells.size());
  for (std::size_t p : positions) sorted.push_back(cells[p]);
  cells = std::move(sorted);
}

ReviewOrder choose_review_column(const ReviewOrder& current, ReviewColumn picked) {
  if (picked == current.column) return ReviewOrder{picked, !current.descending};
  const bool descending = picked == ReviewColumn::Delta || picked == ReviewColumn::Confidence;
  return ReviewOrder{picked, descending};
}

}  // namespace kavrin::app
