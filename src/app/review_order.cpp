#include "app/review_order.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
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

namespace {

// One cell's precomputed sort key: the review order is the ascending order
// of (major, minor). `major` carries the column's value (a dense rank for
// texts, the rank of the confidence word, or the delta's bits in an order-
// preserving form) turned round when descending; `minor` holds the
// combination flag for Delta and, below it, the cell's place in the built
// list, which breaks every remaining tie. So a plain sort of these keys
// gives exactly the stable order of review_sort_less.
struct SortItem {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  friend bool operator<(const SortItem& a, const SortItem& b) {
    return a.major != b.major ? a.major < b.major : a.minor < b.minor;
  }
};

constexpr std::uint64_t kNanKey = std::numeric_limits<std::uint64_t>::max();

// The delta as a key: numbers keep their order (both zeros equal), turned
// round when descending; a NaN is the largest key either way, so it sorts
// below every number in both directions.
std::uint64_t delta_key(double delta, bool descending) {
  if (std::isnan(delta)) return kNanKey;
  if (delta == 0.0) delta = 0.0;  // -0.0 equals 0.0
  std::uint64_t bits = std::bit_cast<std::uint64_t>(delta);
  bits = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
  // No number maps to 0 or to kNanKey, so neither form meets the NaN key.
  return descending ? ~bits : bits;
}

}  // namespace

std::vector<std::uint32_t> dense_text_ranks(const std::vector<std::string_view>& texts) {
  // The first eight bytes, zero-padded, read big-endian: ordering these
  // words agrees with byte order, and only equal words need the texts.
  struct Entry {
    std::uint64_t prefix;
    std::string_view text;
    std::uint32_t index;
  };
  std::vector<Entry> sorted(texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k) {
    std::uint64_t prefix = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      prefix = (prefix << 8) | (b < texts[k].size() ? static_cast<unsigned char>(texts[k][b]) : 0u);
    }
    sorted[k] = Entry{prefix, texts[k], static_cast<std::uint32_t>(k)};
  }
  std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return a.text < b.text;
  });
  std::vector<std::uint32_t> rank(texts.size());
  std::uint32_t current = 0;
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    if (k > 0 && sorted[k].text != sorted[k - 1].text) ++current;
    rank[sorted[k].index] = current;
  }
  return rank;
}

void sort_review_cells(std::vector<CellRef>& cells, std::span<const records::AnalysisResult> results,
                       const ReviewOrder& order, const std::vector<bool>& in_combination,
                       std::span<const std::uint32_t> row_an_ranks) {
  std::vector<SortItem> items(cells.size());
  for (std::size_t k = 0; k < cells.size(); ++k) items[k].minor = k;
  const auto turned = [&](std::uint64_t rank) { return order.descending ? ~rank : rank; };
  switch (order.column) {
    case ReviewColumn::Delta:
      for (std::size_t k = 0; k < cells.size(); ++k) {
        items[k].major = delta_key(key_delta(results[cells[k].first].suggestions[cells[k].second]), order.descending);
        // At equal deltas a combination cell counts as the larger.
        const bool member = k < in_combination.size() && in_combination[k];
        if (member != order.descending) items[k].minor |= std::uint64_t{1} << 63;
      }
      break;
    case ReviewColumn::An: {
      if (row_an_ranks.size() == results.size() && !results.empty()) {
        for (std::size_t k = 0; k < cells.size(); ++k) items[k].major = turned(row_an_ranks[cells[k].first]);
        break;
      }
      // Ranked per row: the cells of one row share their admission number.
      constexpr std::uint32_t kUnranked = std::numeric_limits<std::uint32_t>::max();
      std::vector<std::uint32_t> slot(results.size(), kUnranked);
      std::vector<std::string_view> ans;
      for (const CellRef& cell : cells) {
        if (slot[cell.first] != kUnranked) continue;
        slot[cell.first] = static_cast<std::uint32_t>(ans.size());
        ans.push_back(results[cell.first].record.an);
      }
      const std::vector<std::uint32_t> rank = dense_text_ranks(ans);
      for (std::size_t k = 0; k < cells.size(); ++k) items[k].major = turned(rank[slot[cells[k].first]]);
      break;
    }
    case ReviewColumn::Kind: {
      std::vector<std::string_view> kinds(cells.size());
      for (std::size_t k = 0; k < cells.size(); ++k) kinds[k] = results[cells[k].first].suggestions[cells[k].second].kind;
      const std::vector<std::uint32_t> rank = dense_text_ranks(kinds);
      for (std::size_t k = 0; k < cells.size(); ++k) items[k].major = turned(rank[k]);
      break;
    }
    case ReviewColumn::Confidence:
      for (std::size_t k = 0; k < cells.size(); ++k) {
        const int rank = review_confidence_rank(results[cells[k].first].suggestions[cells[k].second].confidence);
        items[k].major = turned(static_cast<std::uint64_t>(rank));
      }
      break;
  }
  std::sort(items.begin(), items.end());
  std::vector<CellRef> sorted;
  sorted.reserve(cells.size());
  for (const SortItem& item : items) sorted.push_back(cells[item.minor & ~(std::uint64_t{1} << 63)]);
  cells = std::move(sorted);
}

void sort_review_cells(std::vector<CellRef>& cells, std::span<const records::AnalysisResult> results,
                       const ReviewOrder& order, const std::set<CellRef>& combination_cells) {
  std::vector<bool> in_combination(cells.size(), false);
  if (order.column == ReviewColumn::Delta) {
    for (std::size_t k = 0; k < cells.size(); ++k) in_combination[k] = combination_cells.contains(cells[k]);
  }
  sort_review_cells(cells, results, order, in_combination);
}

ReviewOrder choose_review_column(const ReviewOrder& current, ReviewColumn picked) {
  if (picked == current.column) return ReviewOrder{picked, !current.descending};
  const bool descending = picked == ReviewColumn::Delta || picked == ReviewColumn::Confidence;
  return ReviewOrder{picked, descending};
}

}  // namespace kavrin::app
