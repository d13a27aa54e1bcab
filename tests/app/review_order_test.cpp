/*
 * Checks the order in which review cells, pairs of a result row and a proposal index, are shown
 * for each column and direction. `result_with` builds the rows and `sorted` lists their cells in
 * row order before sorting them, so the tests compare whole lists and thereby also pin where equal
 * cells end up. One test then holds the sort on keys against a plain stable sort with
 * `review_sort_less`, which serves as the reference. The rest covers what choosing a column does
 * to the direction, which values a key takes, and the text ranks that can stand in for the AN
 * texts.
 */
#include "app/review_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace kavrin::app {
namespace {

// Each pair becomes the suggestion at the same index, so CellRef{row, i} names the i-th pair. The
// kind is the same throughout, so only confidence and delta tell the proposals of a row apart.
records::AnalysisResult result_with(std::string an, std::vector<std::tuple<std::string, double>> proposals) {
  records::AnalysisResult r;
  r.record.an = std::move(an);
  for (auto& [confidence, delta] : proposals) {
    records::Suggestion s;
    s.kind = "add_sdx";
    s.confidence = confidence;
    s.delta_adjrw = delta;
    r.suggestions.push_back(std::move(s));
  }
  return r;
}

std::vector<CellRef> sorted(const std::vector<records::AnalysisResult>& results, ReviewOrder order,
                            const std::set<CellRef>& combination = {}) {
  std::vector<CellRef> cells;
  // Cells start in row order, then proposal order. This is the order that equal cells keep under a
  // stable sort, so the expected lists depend on it.
  for (std::uint64_t r = 0; r < results.size(); ++r) {
    for (std::uint64_t i = 0; i < results[r].suggestions.size(); ++i) cells.emplace_back(r, i);
  }
  sort_review_cells(cells, results, order, combination);
  return cells;
}

TEST(ReviewOrder, AnAscendingComparesBytes) {
  // As numbers 9 would come before 10, but the byte '1' is smaller than '9', so row 1 leads when
  // ascending.
  const std::vector results{result_with("9", {{"", 0.1}}), result_with("10", {{"", 0.1}})};
  EXPECT_EQ(sorted(results, {ReviewColumn::An, false}), (std::vector<CellRef>{{1, 0}, {0, 0}}));
  EXPECT_EQ(sorted(results, {ReviewColumn::An, true}), (std::vector<CellRef>{{0, 0}, {1, 0}}));
}

TEST(ReviewOrder, ConfidenceRanksLowAboveUnknownWords) {
  const std::vector results{result_with("A", {{"HIGH", 0}, {"medium", 0}, {"Low ", 0}, {"", 0}})};
  // The words rank 3, 2, 1 and 0 in proposal order, so ascending order is exactly the reverse of
  // the indices.
  EXPECT_EQ(sorted(results, {ReviewColumn::Confidence, false}),
            (std::vector<CellRef>{{0, 3}, {0, 2}, {0, 1}, {0, 0}}));
  struct Case {
    std::string word;
    int rank;
  };
  // Case and surrounding blanks do not count, so " LOW\t" ranks 1 like "low". An unknown word and
  // an empty one share rank 0.
  for (const Case& c : std::vector<Case>{{"low", 1}, {" LOW\t", 1}, {"Medium", 2}, {"high", 3}, {"unsure", 0}, {"", 0}}) {
    EXPECT_EQ(review_confidence_rank(c.word), c.rank) << c.word;
  }
}

TEST(ReviewOrder, EqualDeltasPutTheCombinationFirstWhenDescending) {
  const std::vector results{result_with("A", {{"", 0.2}}), result_with("B", {{"", 0.5}, {"", 0.2}})};
  const std::set<CellRef> combination{{1, 1}};
  // Cell {1, 0} leads with 0.5. The other two tie at 0.2, and {1, 1} passes {0, 0} because it is
  // in the combination, although its row comes later.
  EXPECT_EQ(sorted(results, {ReviewColumn::Delta, true}, combination),
            (std::vector<CellRef>{{1, 0}, {1, 1}, {0, 0}}));
  EXPECT_EQ(sorted(results, {ReviewColumn::Delta, false}, combination),
            (std::vector<CellRef>{{0, 0}, {1, 1}, {1, 0}}));
}

TEST(ReviewOrder, NanDeltasSortBelowEveryNumberInBothDirections) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<records::AnalysisResult> results;
  for (int i = 0; i < 40; ++i) {
    // Every third row gets a NaN and the others repeat seven values from 0.00 to 0.06, so the list
    // holds many ties as well as NaNs.
    results.push_back(result_with("A" + std::to_string(i), {{"", i % 3 == 0 ? nan : 0.01 * (i % 7)}}));
  }
  for (bool descending : {false, true}) {
    // Row 3 is a NaN and row 4 a number, so the combination marks one cell of each sort. Being
    // marked must not lift the NaN above the numbers.
    const auto cells = sorted(results, {ReviewColumn::Delta, descending}, {{3, 0}, {4, 0}});
    bool seen_nan = false;
    for (std::size_t k = 0; k < cells.size(); ++k) {
      const double d = results[cells[k].first].suggestions[0].delta_adjrw;
      // Once a NaN has been seen no number may follow, whatever the direction: reversing the order
      // must not bring the NaNs to the front.
      if (std::isnan(d)) seen_nan = true;
      else EXPECT_FALSE(seen_nan) << "a number after a NaN at " << k;
      // Comparisons with NaN are false, so the check on neighbours is made only where the current
      // value is a number.
      if (k > 0 && !std::isnan(d)) {
        const double prev = results[cells[k - 1].first].suggestions[0].delta_adjrw;
        if (descending) EXPECT_GE(prev, d);
        else EXPECT_LE(prev, d);
      }
    }
  }
}

TEST(ReviewOrder, ChoosingAColumnSetsItsDirection) {
  struct Case {
    ReviewOrder current;
    ReviewColumn picked;
    ReviewOrder expected;
  };
  // Picking the current column again flips its direction. Picking another one sets that column's
  // own starting direction, whatever the old one was: ascending for An and Kind, descending for
  // Confidence.
  for (const Case& c : std::vector<Case>{{{ReviewColumn::Delta, true}, ReviewColumn::Delta, {ReviewColumn::Delta, false}},
                                         {{ReviewColumn::Delta, true}, ReviewColumn::An, {ReviewColumn::An, false}},
                                         {{ReviewColumn::An, false}, ReviewColumn::Kind, {ReviewColumn::Kind, false}},
                                         {{ReviewColumn::An, false}, ReviewColumn::Confidence, {ReviewColumn::Confidence, true}},
                                         {{ReviewColumn::Kind, false}, ReviewColumn::Kind, {ReviewColumn::Kind, true}}}) {
    const ReviewOrder got = choose_review_column(c.current, c.picked);
    EXPECT_EQ(got.column, c.expected.column);
    EXPECT_EQ(got.descending, c.expected.descending);
  }
}

TEST(ReviewOrder, KeyUsesTheDeltaOfTheReplacedProposal) {
  auto r = result_with("A", {{"high", 0.3}});
  records::Suggestion original;
  original.delta_adjrw = 0.7;
  // The suggestion now counts as an edit of a proposal worth 0.7. Only the delta of the key comes
  // from that proposal; kind and confidence are still those of the current suggestion.
  r.suggestions[0].manual_original.emplace(original);
  const std::vector results{r};
  const ReviewCellKey key = review_cell_key(results, 0, 0);
  EXPECT_EQ(key.an, "A");
  EXPECT_EQ(key.kind, "add_sdx");
  EXPECT_EQ(key.confidence, "high");
  EXPECT_EQ(key.delta, 0.7);
}

// The sort on precomputed keys gives exactly the stable order of
// review_sort_less, for every column and direction, over ties, both zeros,
// NaNs, infinities, combination cells and texts that share long prefixes.
TEST(ReviewOrder, KeyedSortMatchesTheComparison) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The text with a zero byte needs its explicit length, since a plain C string would end there
  // and become a second "AN". It must sort right after "AN" and not be equal to it.
  const std::vector<std::string> ans{"AN-0000001", "AN-0000001", "AN-00000010", "9", "", "AN-0000001x",
                                     std::string("AN\0", 3), "AN", "10"};
  const std::vector<std::string> kinds{"add_sdx", "refine_pdx", "change_pdx", "add_sdx", ""};
  const std::vector<std::string> words{"high", " Low", "medium", "unsure", "", "HIGH"};
  const std::vector<double> deltas{0.2, -0.0, 0.0, nan, 0.2, -0.5, inf, -inf, nan, 1e-300, 0.2};
  std::vector<records::AnalysisResult> results;
  std::size_t n = 0;
  for (std::size_t row = 0; row < ans.size(); ++row) {
    records::AnalysisResult r;
    r.record.an = ans[row];
    // Rows hold 1, 2 or 3 proposals, 18 cells in all. `n` runs on across rows, and since the lists
    // have 5, 6 and 11 entries, kinds, words and deltas meet in changing combinations.
    for (std::size_t i = 0; i < 1 + row % 3; ++i, ++n) {
      records::Suggestion s;
      s.kind = kinds[n % kinds.size()];
      s.confidence = words[n % words.size()];
      s.delta_adjrw = deltas[n % deltas.size()];
      if (n % 4 == 1) {  // a manual edit: the replaced proposal's delta counts
        records::Suggestion original;
        // At n = 5 the suggestion's own delta is -0.5 while the replaced one is deltas[8], a NaN,
        // so the cell must sort as a NaN.
        original.delta_adjrw = deltas[(n + 3) % deltas.size()];
        s.manual_original.emplace(std::move(original));
      }
      r.suggestions.push_back(std::move(s));
    }
    results.push_back(std::move(r));
  }
  std::vector<CellRef> built;
  std::set<CellRef> combination;
  for (std::uint64_t r = 0; r < results.size(); ++r) {
    for (std::uint64_t i = 0; i < results[r].suggestions.size(); ++i) {
      built.emplace_back(r, i);
      if ((r + i) % 2 == 0) combination.emplace(r, i);
    }
  }
  for (ReviewColumn column : {ReviewColumn::Delta, ReviewColumn::An, ReviewColumn::Kind, ReviewColumn::Confidence}) {
    for (bool descending : {false, true}) {
      const ReviewOrder order{column, descending};
      std::vector<CellRef> expected = built;
      // The reference needs a stable sort, as equal cells then keep their order in `built` and the
      // lists can be compared exactly. It also relies on `review_sort_less` being a strict weak
      // ordering with NaNs present; std::stable_sort is undefined without one.
      std::stable_sort(expected.begin(), expected.end(), [&](const CellRef& a, const CellRef& b) {
        return review_sort_less(order, review_cell_key(results, a.first, a.second), combination.contains(a),
                                review_cell_key(results, b.first, b.second), combination.contains(b));
      });
      std::vector<CellRef> by_set = built;
      sort_review_cells(by_set, results, order, combination);
      EXPECT_EQ(by_set, expected) << review_column_title(column) << (descending ? " descending" : " ascending");
      if (column == ReviewColumn::An) {
        std::vector<std::string_view> all_ans;
        // The views point into the texts held by `results`, which must stay unchanged while they
        // are in use.
        for (const auto& r : results) all_ans.push_back(r.record.an);
        std::vector<bool> flags;
        for (const CellRef& cell : built) flags.push_back(combination.contains(cell));
        // Flag k belongs to built[k], so this list has to start as an untouched copy of `built`.
        // The ranks go by result row instead, one for each AN.
        std::vector<CellRef> by_rank = built;
        const std::vector<std::uint32_t> ranks = dense_text_ranks(all_ans);
        sort_review_cells(by_rank, results, order, flags, ranks);
        EXPECT_EQ(by_rank, expected) << "with row ranks";
      }
    }
  }
}

TEST(ReviewOrder, DenseRanksFollowByteOrder) {
  const std::vector<std::string> texts{"b", "a", "", "a", std::string("a\0", 2), "abcdefgh1", "abcdefgh", "abcdefgh0",
                                       "\xff", "b"};
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  // Equal texts share a rank and no rank is skipped: "" is 0, both "a" are 1, "a" with a zero byte
  // is 2. The three long texts agree in their first eight bytes and get 3, 4 and 5 by length and
  // ninth byte. "\xff" comes last, so bytes compare as unsigned.
  EXPECT_EQ(dense_text_ranks(views), (std::vector<std::uint32_t>{6, 1, 0, 1, 2, 5, 3, 4, 7, 6}));
}

}  // namespace
}  // namespace kavrin::app
