#include "ingest/table_rows.h"

#include <gtest/gtest.h>

#include <iterator>
#include <ranges>
#include <string>
#include <vector>

namespace kavrin::ingest {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Both are random-access ranges, so the standard algorithms take them.
static_assert(std::random_access_iterator<TableRows::iterator>);
static_assert(std::random_access_iterator<TableRowView::iterator>);
static_assert(std::ranges::random_access_range<const TableRows&>);
static_assert(std::ranges::random_access_range<TableRowView>);

Rows as_vectors(const TableRows& t) {
  Rows out;
  for (TableRowView row : t) out.push_back(row.to_strings());
  return out;
}

TEST(TableRows, KeepsRowsOfAnyLengthIncludingEmptyCellsAndRows) {
  TableRows t{{"a", "", "ccc"}, {}, {""}, {"d", "ee"}};
  EXPECT_EQ(as_vectors(t), (Rows{{"a", "", "ccc"}, {}, {""}, {"d", "ee"}}));
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t.cell_count(1), 0u);
  EXPECT_EQ(t.cell_count(2), 1u);
  EXPECT_EQ(t[3].get(5), "");
  EXPECT_THROW((void)t[3].at(2), std::out_of_range);
  EXPECT_THROW((void)t.at(4), std::out_of_range);
  EXPECT_EQ(t.total_cells(), 6u);
  EXPECT_EQ(t.text_bytes(), 7u);
}

// set_cell changes only its cell, whatever the change in length, and grows a
// short row with empty cells; the result equals the same rows built directly.
TEST(TableRows, SetCellRewritesOneCellAndExtendsShortRows) {
  struct Case {
    const char* name;
    std::size_t row, column;
    std::string text;
    Rows want;
  };
  const Case cases[] = {
      {"longer", 0, 1, "BBBB", {{"a", "BBBB", "c"}, {"d"}, {"e", "f"}}},
      {"shorter", 1, 0, "", {{"a", "bb", "c"}, {""}, {"e", "f"}}},
      {"same length", 2, 1, "F", {{"a", "bb", "c"}, {"d"}, {"e", "F"}}},
      {"past the row's end", 1, 3, "x", {{"a", "bb", "c"}, {"d", "", "", "x"}, {"e", "f"}}},
      {"last row extended", 2, 2, "g", {{"a", "bb", "c"}, {"d"}, {"e", "f", "g"}}},
  };
  for (const Case& c : cases) {
    TableRows t{{"a", "bb", "c"}, {"d"}, {"e", "f"}};
    t.set_cell(c.row, c.column, c.text);
    EXPECT_EQ(as_vectors(t), c.want) << c.name;
    EXPECT_EQ(t, TableRows(c.want)) << c.name;
  }
  // Into an empty row, and from a view of the store's own text.
  TableRows t{{}, {"own", "z"}};
  t.set_cell(0, 0, t[1][0]);
  t.set_cell(1, 1, t[1][0]);
  EXPECT_EQ(as_vectors(t), (Rows{{"own"}, {"own", "own"}}));
}

TEST(TableRows, RemoveRowsIgnoresRepeatsAndPositionsBeyondTheEnd) {
  TableRows t{{"0"}, {"1", "x"}, {}, {"3"}};
  const std::vector<std::size_t> drop = {3, 1, 1, 99};
  t.remove_rows(drop);
  EXPECT_EQ(t, TableRows({{"0"}, {}}));
  t.remove_rows(std::vector<std::size_t>{7});
  EXPECT_EQ(t.size(), 2u);
}

TEST(TableRows, AppendingARowOfTheSameStoreCopiesIt) {
  TableRows t{{std::string(100, 'a'), "b"}};
  for (int i = 0; i < 6; ++i) t.append_row(t[t.size() - 1]);  // forces the buffer to move
  ASSERT_EQ(t.size(), 7u);
  for (TableRowView row : t) EXPECT_EQ(row, (std::vector<std::string>{std::string(100, 'a'), "b"}));
}

TEST(TableRows, EqualityComparesCellTextsAndRowBoundaries) {
  EXPECT_EQ(TableRows({{"ab", "c"}}), TableRows({{"ab", "c"}}));
  EXPECT_NE(TableRows({{"ab", "c"}}), TableRows({{"a", "bc"}}));
  EXPECT_NE(TableRows({{"a"}, {"b"}}), TableRows({{"a", "b"}}));
  EXPECT_NE(TableRows({{"a"}, {}}), TableRows({{"a"}}));
  EXPECT_EQ(TableRows({{"a"}, {}}), (Rows{{"a"}, {}}));
}

}  // namespace
}  // namespace kavrin::ingest
