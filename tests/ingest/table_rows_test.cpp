#include "ingest/table_rows.h"

#include <gtest/gtest.h>

#include <functional>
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

// Writes two-cell rows in place through an even part, as the dBase reader
// does, and gives the number of rows the part holds.
std::size_t write_even_part(TableRows::EvenPart part, const Rows& rows) {
  char* out = part.start_run(64 * rows.size());
  for (const auto& row : rows) {
    char* const text = out;
    std::uint16_t* const ends = part.add_row(text);
    for (std::size_t c = 0; c < 2; ++c) {
      out = std::copy(row[c].begin(), row[c].end(), out);
      ends[c] = static_cast<std::uint16_t>(out - text);
    }
  }
  part.end_run(out);
  return part.size();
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

// Rows of one length keep no cell starts until a row of another length
// comes; wherever that row is (second, in the middle, last, or one appended
// after a short last row), every row reads back with its own cells.
TEST(TableRows, RowsOfOneLengthAndRowsThatBreakItReadTheSame) {
  struct Case {
    std::string name;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {"all even", {{"a", "b"}, {"c", ""}, {"", "d"}}},
      {"the second row longer", {{"a"}, {"b", "c"}, {"d", "e"}}},
      {"a row in the middle shorter", {{"a", "b"}, {"c", "d"}, {"e"}, {"f", "g"}}},
      {"only the last row shorter", {{"a", "b"}, {"c", "d"}, {"e"}}},
      {"only the last row longer", {{"a", "b"}, {"c", "d"}, {"e", "f", "g"}}},
      {"empty rows", {{}, {}, {"x"}, {}}},
      {"one row", {{"a", "b", "c"}}},
  };
  for (const Case& c : cases) {
    TableRows t;
    for (const auto& row : c.rows) t.push_back(row);
    EXPECT_EQ(as_vectors(t), c.rows) << c.name;
    std::size_t cells = 0;
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      EXPECT_EQ(t.cell_count(r), c.rows[r].size()) << c.name << " row " << r;
      EXPECT_EQ(t.cell(r, c.rows[r].size()), "") << c.name << " row " << r;
      cells += c.rows[r].size();
    }
    EXPECT_EQ(t.total_cells(), cells) << c.name;
    // A row of the first row's length after them.
    Rows more = c.rows;
    more.push_back(c.rows[0]);
    t.push_back(c.rows[0]);
    EXPECT_EQ(as_vectors(t), more) << c.name;
    EXPECT_EQ(t, TableRows(more)) << c.name;
  }
}

// Writes `rows` through a narrow run as the text reader does: a row the run
// refuses is made the ordinary way with the run closed (16-bit cell ends
// when the store has them), then the run is opened again. Gives how many
// rows the run refused.
std::size_t write_through_run(TableRows& t, const Rows& rows) {
  std::size_t refused = 0;
  TableRows::NarrowRun run(t);
  auto write = [](const TableRows::NarrowRow& at, const std::vector<std::string>& row) {
    char* out = at.text;
    for (std::size_t c = 0; c < row.size(); ++c) {
      out = std::copy(row[c].begin(), row[c].end(), out);
      at.ends[c] = static_cast<std::uint16_t>(out - at.text);
    }
    return out;
  };
  for (const auto& row : rows) {
    std::size_t text = 0;
    for (const auto& c : row) text += c.size();
    if (!run.is_open()) run.open();
    if (run.is_open()) {
      const TableRows::NarrowRow at = run.start_row(text + 1, row.size());
      if (at.text != nullptr) {
        run.end_row(write(at, row), at.ends + row.size());
        continue;
      }
    }
    ++refused;
    run.close();
    if (!t.fits_narrow(text + 1)) {
      t.push_back(row);
      continue;
    }
    const TableRows::NarrowRow at = t.start_narrow_row(text + 1, row.size());
    t.end_narrow_row(write(at, row), at.ends + row.size());
  }
  return refused;
}

// Rows written through a run read like rows appended one by one, whether
// the run had room for all of them, for some (the store then grows between
// runs) or for none, and wherever rows of another length break the even
// rows; the store takes more rows after it as usual.
TEST(TableRows, RowsWrittenThroughARunReadLikeRowsAppendedOneByOne) {
  struct Case {
    std::string name;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {"all even", {{"a", "b"}, {"c", ""}, {"", "d"}, {"ee", "ff"}}},
      {"the second row longer", {{"a"}, {"b", "c"}, {"d", "e"}}},
      {"a row in the middle shorter", {{"a", "b"}, {"c", "d"}, {"e"}, {"f", "g"}, {"h", "i"}}},
      {"only the last row shorter", {{"a", "b"}, {"c", "d"}, {"e"}}},
      {"empty rows", {{}, {}, {"x"}, {}}},
      {"one row", {{"a", "b", "c"}}},
  };
  struct Room {
    std::string name;
    std::size_t rows, cells, text;
  };
  const std::vector<Room> rooms = {{"no room", 0, 0, 0}, {"room for two rows", 2, 4, 2 + 6}, {"room", 64, 256, 4096}};
  for (const Case& c : cases)
    for (const Room& room : rooms) {
      const std::string name = c.name + ", " + room.name;
      TableRows t;
      t.reserve(room.rows, room.cells, room.text);
      const std::size_t refused = write_through_run(t, c.rows);
      if (room.rows == 0) {
        EXPECT_EQ(refused, c.rows.size()) << name;
      }
      EXPECT_EQ(as_vectors(t), c.rows) << name;
      EXPECT_EQ(t, TableRows(c.rows)) << name;
      std::size_t cells = 0;
      for (std::size_t r = 0; r < c.rows.size(); ++r) {
        EXPECT_EQ(t.cell_count(r), c.rows[r].size()) << name << " row " << r;
        cells += c.rows[r].size();
      }
      EXPECT_EQ(t.total_cells(), cells) << name;
      Rows more = c.rows;
      more.push_back({"after", "the", "run"});
      t.push_back(more.back());
      EXPECT_EQ(t, TableRows(more)) << name;
    }
}

// A run writes only 16-bit cell ends into one text block: a store with
// 32-bit ends is not opened, and its rows are made the ordinary way.
TEST(TableRows, ARunIsNotOpenedOnAStoreOfWideOffsets) {
  const Rows rows = {{std::string(70'000, 'x'), "a"}, {"b", "c"}};
  TableRows t(Rows{rows[0]});
  TableRows::NarrowRun run(t);
  EXPECT_FALSE(run.open());
  EXPECT_FALSE(run.is_open());
  EXPECT_EQ(write_through_run(t, Rows{rows[1]}), 1u);
  EXPECT_EQ(t, TableRows(rows));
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


// Cell offsets within a row are stored 16 bits wide until a row's text
// passes 64 KiB, then 32 bits wide, and 16 again once no row needs more:
// the cells read the same either way, and stores of the same rows are equal
// however they got there.
TEST(TableRows, RowsPastSixtyFourKibibytesReadTheSame) {
  const std::string long_cell(70'000, 'x');
  const Rows rows = {{"a", "bb"}, {long_cell, "tail"}, {"", long_cell.substr(0, 65'534), "z"}};
  TableRows direct(rows);
  EXPECT_EQ(as_vectors(direct), rows);
  EXPECT_EQ(direct[1][1], "tail");
  EXPECT_EQ(direct.cell(2, 2), "z");

  // Built in place, widening at the first offset past 16 bits.
  TableRows raw;
  for (const auto& row : rows) {
    std::size_t room = 0;
    for (const auto& c : row) room += c.size();
    char* out = raw.start_raw_row(room);
    for (const auto& c : row) {
      std::copy(c.begin(), c.end(), out);
      out += c.size();
      raw.end_raw_cell(out);
    }
    raw.end_raw_row(out);
  }
  EXPECT_EQ(raw, direct);

  // Growing a cell past the limit widens; shrinking it back narrows again
  // (the last row ends exactly at the largest 16-bit offset).
  TableRows edited{{"a", "bb"}, {"x", "tail"}, {"", long_cell.substr(0, 65'534), "z"}};
  edited.set_cell(1, 0, long_cell);
  EXPECT_EQ(edited, direct);
  edited.set_cell(1, 0, "x");
  EXPECT_EQ(edited, TableRows({{"a", "bb"}, {"x", "tail"}, {"", long_cell.substr(0, 65'534), "z"}}));
  EXPECT_EQ(edited.cell(2, 1).size(), 65'534u);

  // Joined from parts of both widths.
  std::vector<TableRows> parts(3);
  parts[0] = TableRows({{"a", "bb"}});
  parts[1] = TableRows({{long_cell, "tail"}});
  parts[2] = TableRows({{"", long_cell.substr(0, 65'534), "z"}});
  TableRows joined;
  joined.assign_parts(parts, [](std::size_t n, auto&& work) {
    for (std::size_t i = 0; i < n; ++i) work(i);
  });
  EXPECT_EQ(joined, direct);
  std::vector<TableRows> narrow_parts = {parts[0], parts[2]};
  joined.assign_parts(narrow_parts, [](std::size_t n, auto&& work) {
    for (std::size_t i = 0; i < n; ++i) work(i);
  });
  EXPECT_EQ(joined, TableRows({{"a", "bb"}, {"", long_cell.substr(0, 65'534), "z"}}));
}

// Parts taken in keep their text where it was written, one block each: the
// rows read the same as a store built in one piece, compare equal to it,
// count the same text, and survive copying and every kind of edit, which
// first joins the blocks.
TEST(TableRows, PartsTakenInReadAsOneStoreAndJoinOnEdit) {
  const std::string long_cell(70'000, 'x');
  const Rows rows = {{"a", "bb"}, {}, {long_cell, "tail"}, {"", "c"}, {"d"}};
  auto serial = [](std::size_t n, auto&& work) {
    for (std::size_t i = 0; i < n; ++i) work(i);
  };
  auto taken = [&](const std::vector<Rows>& part_rows) {
    std::vector<TableRows> parts;
    for (const Rows& p : part_rows) parts.emplace_back(p);
    TableRows joined;
    joined.take_parts(parts, serial);
    for (const TableRows& p : parts) EXPECT_TRUE(p.empty());
    return joined;
  };
  struct Case {
    std::string name;
    std::vector<Rows> parts;
  };
  const std::vector<Case> cases = {
      {"narrow and wide parts", {{rows[0], rows[1]}, {rows[2]}, {rows[3], rows[4]}}},
      {"an empty part between", {{rows[0]}, {}, {rows[1], rows[2], rows[3], rows[4]}}},
      {"one part", {rows}},
      {"an empty first part", {{}, {rows[0], rows[1], rows[2]}, {rows[3], rows[4]}}},
  };
  const TableRows direct(rows);
  for (const Case& c : cases) {
    const TableRows joined = taken(c.parts);
    EXPECT_EQ(as_vectors(joined), rows) << c.name;
    EXPECT_EQ(joined, direct) << c.name;
    EXPECT_EQ(joined.text_bytes(), direct.text_bytes()) << c.name;
    for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(joined.row_text_size(r), direct.row_text_size(r)) << c.name;
    EXPECT_EQ(TableRows(joined), direct) << c.name;

    TableRows edited = joined;
    edited.set_cell(3, 1, "changed");
    Rows want = rows;
    want[3][1] = "changed";
    EXPECT_EQ(as_vectors(edited), want) << c.name;
    edited.append_row(edited[0]);
    want.push_back(want[0]);
    EXPECT_EQ(edited, TableRows(want)) << c.name;

    TableRows appended = joined;
    appended.append_row(appended[2]);
    Rows with_copy = rows;
    with_copy.push_back(rows[2]);
    EXPECT_EQ(as_vectors(appended), with_copy) << c.name;

    TableRows removed = joined;
    const std::vector<std::size_t> drop = {0, 2};
    removed.remove_rows(drop);
    EXPECT_EQ(as_vectors(removed), (Rows{rows[1], rows[3], rows[4]})) << c.name;
  }
  // Different texts in the same cell boundaries differ.
  EXPECT_NE(taken({{{"ab"}}, {{"c"}}}), TableRows({{"ab"}, {"d"}}));
}

// Many rows in parts of very different sizes, all with 16-bit cell ends, so
// that each part is kept as it was written: every row is found in its part,
// whichever part and wherever in it, and appending a row or removing rows
// gives what the same edits give on a store built in one piece.
TEST(TableRows, ManyRowsTakenInPartsAreEachFoundInTheirPart) {
  const std::vector<std::size_t> part_rows = {3, 0, 2500, 1, 0, 1700, 40, 1};
  Rows all;
  std::vector<TableRows> parts;
  for (std::size_t n : part_rows) {
    TableRows part;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = all.size();
      std::vector<std::string> row;
      for (std::size_t c = 0; c < r % 5; ++c) row.push_back(std::to_string(r) + "/" + std::string(c, 'x'));
      part.push_back(row);
      all.push_back(row);
    }
    parts.push_back(std::move(part));
  }
  TableRows taken;
  taken.take_parts(parts, [](std::size_t n, auto&& work) {
    for (std::size_t i = 0; i < n; ++i) work(i);
  });
  const TableRows direct(all);
  ASSERT_EQ(taken.size(), all.size());
  EXPECT_EQ(taken.total_cells(), direct.total_cells());
  EXPECT_EQ(taken.text_bytes(), direct.text_bytes());
  for (std::size_t r = 0; r < all.size(); ++r) {
    ASSERT_EQ(taken[r], all[r]) << r;
    EXPECT_EQ(taken.cell_count(r), all[r].size()) << r;
    EXPECT_EQ(taken.row_text_size(r), direct.row_text_size(r)) << r;
    EXPECT_EQ(taken.cell(r, 1), direct.cell(r, 1)) << r;
    EXPECT_EQ(taken.cell(r, 4), direct.cell(r, 4)) << r;
  }
  EXPECT_EQ(taken, direct);
  EXPECT_EQ(as_vectors(taken), all);

  TableRows appended = taken;
  appended.append_row(appended[2600]);
  Rows want = all;
  want.push_back(all[2600]);
  EXPECT_EQ(appended, TableRows(want));

  TableRows removed = taken;
  const std::vector<std::size_t> drop = {0, 2502, 4244};
  removed.remove_rows(drop);
  Rows kept;
  for (std::size_t r = 0; r < all.size(); ++r)
    if (r != 0 && r != 2502 && r != 4244) kept.push_back(all[r]);
  EXPECT_EQ(removed, TableRows(kept));
}

// A table of two-cell rows written in place in three parts of room for two
// rows each: parts that write fewer rows leave gaps that are closed, and the
// parts after the last one used are dropped.
TEST(TableRows, EvenPartsWrittenInPlaceCloseTheirGaps) {
  const std::vector<Rows> parts = {{{"a", "bb"}, {"", "c"}}, {{"dd", ""}}, {{"e", "f"}, {"g", "hh"}}};
  struct Case {
    std::string name;
    std::size_t used;
    Rows want;
  };
  const std::vector<Case> cases = {
      {"all parts", 3, {{"a", "bb"}, {"", "c"}, {"dd", ""}, {"e", "f"}, {"g", "hh"}}},
      {"the last part dropped", 2, {{"a", "bb"}, {"", "c"}, {"dd", ""}}},
      {"only the first part", 1, {{"a", "bb"}, {"", "c"}}},
  };
  const std::vector<std::size_t> bounds = {0, 2, 4, 6};
  for (const Case& c : cases) {
    TableRows rows;
    rows.start_even_parts(bounds, 2, 64);
    std::vector<std::size_t> written(3);
    for (std::size_t p = 3; p-- > 0;) written[p] = write_even_part(rows.even_part(p), parts[p]);
    EXPECT_EQ(written, (std::vector<std::size_t>{2, 1, 2})) << c.name;
    rows.end_even_parts(written, c.used);
    EXPECT_EQ(as_vectors(rows), c.want) << c.name;
    EXPECT_EQ(rows, TableRows(c.want)) << c.name;
    EXPECT_EQ(rows.total_cells(), 2 * c.want.size()) << c.name;
  }
}

// A table written in even parts keeps no cell starts, and its row text
// positions are 64-bit when its rows could hold more text than 32 bits hold
// beside the part's block number (here claimed, not written). Either way it
// reads like the same rows built one by one, and appending a row of another
// length, extending or lengthening a cell, or removing rows gives what the
// same edit gives there.
TEST(TableRows, EvenPartsOfEitherWidthEditLikeRowsBuiltOneByOne) {
  const std::vector<Rows> parts = {{{"a", "bb"}, {"", "c"}}, {{"dd", ""}}, {{"e", "f"}, {"g", "hh"}}};
  const std::vector<std::size_t> bounds = {0, 2, 4, 6};
  Rows all;
  for (const Rows& part : parts) all.insert(all.end(), part.begin(), part.end());
  struct Edit {
    std::string name;
    std::function<void(TableRows&)> apply;
  };
  const std::vector<Edit> edits = {
      {"none", [](TableRows&) {}},
      {"a longer row appended", [](TableRows& t) { t.append_row({"x", "y", "z"}); }},
      {"a row extended", [](TableRows& t) { t.set_cell(1, 3, "w"); }},
      {"a cell lengthened", [](TableRows& t) { t.set_cell(3, 1, std::string(300, 'q')); }},
      {"rows removed", [](TableRows& t) { t.remove_rows(std::vector<std::size_t>{0, 3}); }},
  };
  for (const std::size_t max_row_text : {std::size_t{64}, std::size_t{1} << 31}) {
    for (const Edit& edit : edits) {
      const std::string name = edit.name + " (rows up to " + std::to_string(max_row_text) + " bytes)";
      TableRows even;
      even.start_even_parts(bounds, 2, max_row_text);
      std::vector<std::size_t> written(3);
      for (std::size_t p = 0; p < 3; ++p) written[p] = write_even_part(even.even_part(p), parts[p]);
      even.end_even_parts(written, 3);
      TableRows direct(all);
      edit.apply(even);
      edit.apply(direct);
      EXPECT_EQ(as_vectors(even), as_vectors(direct)) << name;
      EXPECT_EQ(even, direct) << name;
      EXPECT_EQ(even.total_cells(), direct.total_cells()) << name;
      for (std::size_t r = 0; r < direct.size(); ++r)
        EXPECT_EQ(even.row_text_size(r), direct.row_text_size(r)) << name << " row " << r;
    }
  }
}

// Parts taken in with 32-bit cell ends are joined with their texts kept as
// blocks; with thousands of parts the block number leaves a 32-bit text
// position too few bits for a part's text, which then takes 64-bit
// positions: the rows read the same either way.
TEST(TableRows, PartsTakenInWithTooLittleRoomBesideTheirBlockNumberReadTheSame) {
  const std::string long_cell(70'000, 'x');
  for (const std::size_t count : {std::size_t{3}, std::size_t{5000}}) {
    Rows want;
    std::vector<TableRows> parts(count);
    for (std::size_t p = 0; p < count; p += count / 3) {
      Rows rows;
      for (int r = 0; r < 10; ++r) rows.push_back({std::to_string(p) + ":" + std::to_string(r), long_cell});
      parts[p] = TableRows(rows);
      want.insert(want.end(), rows.begin(), rows.end());
    }
    TableRows taken;
    taken.take_parts(parts, [](std::size_t n, auto&& work) {
      for (std::size_t i = 0; i < n; ++i) work(i);
    });
    EXPECT_EQ(as_vectors(taken), want) << count << " parts";
    EXPECT_EQ(taken.cell(want.size() - 1, 0), want.back()[0]) << count << " parts";
  }
}

// Giving back the rest of the arrays' last huge pages (arrays reserved far
// beyond what they hold) leaves every row as it was, and the store can
// still grow into the pages given back.
TEST(TableRows, GivingBackSlackKeepsEveryRowAndTheStoreStillGrows) {
  Rows rows;
  for (int r = 0; r < 5000; ++r)
    rows.push_back({"row" + std::to_string(r), std::string(static_cast<std::size_t>(r % 97), 'a' + r % 26), "z"});
  TableRows store;
  store.reserve(40'000, 120'000, std::size_t{8} << 20);
  for (std::size_t r = 0; r < 4000; ++r) store.push_back(rows[r]);
  store.give_back_slack();
  EXPECT_EQ(as_vectors(store), Rows(rows.begin(), rows.begin() + 4000));
  for (std::size_t r = 4000; r < rows.size(); ++r) store.push_back(rows[r]);
  EXPECT_EQ(store, TableRows(rows));
  store.give_back_slack();
  EXPECT_EQ(as_vectors(store), rows);
}

// Arrays of a few hundred kilobytes share huge pages: giving back one
// store's slack, or freeing it, leaves the rows of the stores beside it as
// they were.
TEST(TableRows, GivingBackSlackLeavesStoresSharingItsPagesAlone) {
  std::vector<Rows> rows(3);
  std::vector<TableRows> stores(3);
  for (std::size_t s = 0; s < stores.size(); ++s) {
    // Text of about 300 KB reserved for 600 KB: a shared page each array.
    stores[s].reserve(60'000, 60'000, 600'000);
    for (int r = 0; r < 10'000; ++r) {
      rows[s].push_back({std::string(30, static_cast<char>('a' + s)) + std::to_string(r)});
      stores[s].push_back(rows[s].back());
    }
  }
  stores[1].give_back_slack();
  for (std::size_t s = 0; s < stores.size(); ++s) EXPECT_EQ(as_vectors(stores[s]), rows[s]) << s;
  stores[0].clear();
  stores[0] = TableRows();
  stores[2].give_back_slack();
  EXPECT_EQ(as_vectors(stores[1]), rows[1]);
  EXPECT_EQ(as_vectors(stores[2]), rows[2]);
}

}  // namespace
}  // namespace kavrin::ingest
