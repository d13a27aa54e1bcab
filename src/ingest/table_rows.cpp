/*
 * Builds, edits, joins and compares a table of text rows held in flat arrays: the text bytes, each
 * cell's end within its row, and each row's first cell and first byte. A row enters through
 * start_row, which records where it begins, and then append_cell, which adds bytes and an end. The
 * same rows can sit in several layouts (16- or 32-bit ends, implied or stored cell starts, one
 * text block, several, or whole parts taken in), and much of the code here converts between them
 * when a change no longer fits the current one. An even build runs start_even_parts, then the part
 * writers, then end_even_parts.
 */
#include "ingest/table_rows.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <type_traits>


namespace kavrin::ingest {
std::vector<std::string> TableRowView::to_strings() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::string_view cell : *this) out.emplace_back(cell);
  return out;
}

const std::string_view TableRowView::at(std::size_t c) const {
  if (c >= size()) throw std::out_of_range("TableRowView::at");
  return cells_.at(c);
}

// The four-iterator std::equal also gives false when one row is a prefix of the other, so the cell
// counts need no separate check.
bool operator==(const TableRowView& a, const TableRowView& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const TableRowView& a, const std::vector<std::string>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](std::string_view x, const std::string& y) { return x == y; });
}

TableRows::TableRows(std::initializer_list<std::initializer_list<std::string_view>> rows) {
  for (const auto& row : rows) append_row(row);
}

TableRows::TableRows(const std::vector<std::vector<std::string>>& rows) {
  for (const auto& row : rows) append_row(std::span<const std::string>(row));
}

TableRowView TableRows::at(std::size_t r) const {
  if (r >= size()) throw std::out_of_range("TableRows::at");
  return (*this)[r];
}

void TableRows::reserve(std::size_t rows, std::size_t cells, std::size_t text_bytes) {
  // Even rows need no cell starts; uneven ones grow them when they appear.
  if (!uniform_) row_start_.reserve(rows);
  row_text_.reserve(rows);
  if (wide_)
    wide_ends_.reserve(cells);
  else
    narrow_ends_.reserve(cells);
  text_.reserve(text_bytes);
}

void TableRows::widen() {
  // Taking over the narrow capacity keeps an earlier reserve() effective; the extra element leaves
  // room for the end whose size forced the change.
  wide_ends_.reserve(std::max(narrow_ends_.capacity(), narrow_ends_.size() + 1));
  wide_ends_.assign(narrow_ends_.begin(), narrow_ends_.end());
  // Swapping with a temporary frees the old array, where clear() would keep its capacity, and
  // keeps the rule that only the array chosen by wide_ holds ends.
  decltype(narrow_ends_)().swap(narrow_ends_);
  wide_ = true;
}

// Called by set_cell after each edit of a wide store. The scan stops at the first end above
// 65,535, but reads all cell ends of the table when none is left.
void TableRows::narrow_if_possible() {
  // Keeps the layout canonical after an edit shrank the only long row.
  if (std::any_of(wide_ends_.begin(), wide_ends_.end(), [](std::uint32_t e) { return e > kNarrowMax; })) return;
  narrow_ends_.assign(wide_ends_.begin(), wide_ends_.end());
  decltype(wide_ends_)().swap(wide_ends_);
  wide_ = false;
}

void TableRows::append_row(std::span<const std::string_view> cells) {
  // Recording the row before its cells means that an empty span still adds a row, one with no
  // cells.
  start_row();
  for (std::string_view c : cells) append_cell(c);
}

void TableRows::append_row(std::span<const std::string> cells) {
  start_row();
  for (const std::string& c : cells) append_cell(c);
}

void TableRows::append_row(TableRowView row) {
  const char* at = row.empty() ? nullptr : row[0].data();
  if (at && holds(at)) {
    // A row of this store: appending can move the buffer under the view, so
    // copy its cells out first.
    std::vector<std::string> cells = row.to_strings();
    append_row(std::span<const std::string>(cells));
    return;
  }
  start_row();
  for (std::string_view c : row) append_cell(c);
}

// Requires: the row's text stays below 4 GiB.
void TableRows::set_cell(std::size_t r, std::size_t c, std::string_view text) {
  const std::string copy(text);  // `text` may lie in text_
  // The joins come first because the code below indexes this store's own arrays with table-wide
  // row numbers and treats text positions as plain offsets into text_. The cell starts come next,
  // since row_start_ is empty while the rows are even.
  if (!taken_.empty()) join_taken();
  if (!more_text_.empty()) join_text();
  if (uniform_) spell_out_row_starts();
  const std::size_t first = row_start_[r];
  const std::size_t old_count = cell_count(r);
  // The row's offsets after the change must fit their width.
  const std::size_t old_cell = c < old_count ? cell(r, c).size() : 0;
  // The width is settled before rewrite runs, because rewrite works on one array from start to
  // end. A row of 65,530 bytes whose 5-byte cell becomes 20 bytes would end at 65,545, above
  // 65,535, so the store widens.
  if (!wide_ && row_text_size(r) - old_cell + copy.size() > kNarrowMax) widen();
  auto rewrite = [&](auto& ends) {
    using End = typename std::remove_reference_t<decltype(ends)>::value_type;
    std::size_t count = old_count;
    if (c >= count) {
      // Extend the row with empty cells: each ends where the row's last ends.
      const End end = count == 0 ? End{0} : ends[first + count - 1];
      // With ends {2, 5} and c = 4, three cells are added, giving {2, 5, 5, 5, 5}, and the first
      // cell of each later row moves up by 3.
      const std::size_t add = c + 1 - count;
      ends.insert(ends.begin() + static_cast<std::ptrdiff_t>(first + count), add, end);
      row_start_.add_from(r + 1, add);
      count = c + 1;
    }
    const std::size_t index = first + c;
    // With ends {2, 5, 6}, setting cell 1 to one byte gives begin 2 and old_len 3. One byte is
    // overwritten and two are erased, the ends become {2, 3, 4}, and later rows start 2 bytes
    // earlier.
    const std::uint32_t begin = c == 0 ? 0 : ends[index - 1];
    const std::uint32_t old_len = ends[index] - begin;
    const auto at = text_.begin() + static_cast<std::ptrdiff_t>(row_text_[r] + begin);
    if (copy.size() >= old_len) {
      std::copy(copy.begin(), copy.begin() + old_len, at);
      text_.insert(at + old_len, copy.begin() + old_len, copy.end());
    } else {
      std::copy(copy.begin(), copy.end(), at);
      text_.erase(at + static_cast<std::ptrdiff_t>(copy.size()), at + old_len);
    }
    if (copy.size() != old_len) {
      // Unsigned wrap-around makes both sums exact when the cell shrinks.
      const auto grow = static_cast<std::uint32_t>(copy.size() - old_len);
      for (std::size_t k = index; k < first + count; ++k) ends[k] = static_cast<End>(ends[k] + grow);
      const std::uint64_t shift = copy.size() - static_cast<std::uint64_t>(old_len);
      // One block of plain offsets (joined above): only the width can change.
      if (r + 1 < row_text_.size() && row_text_.back() + shift > in_block_max()) widen_row_text();
      // add_from could widen the index by itself but would leave text_shift_ at 32, and an offset
      // past 4 GiB would then be read as a block number. That is why widen_row_text has its turn
      // before this.
      row_text_.add_from(r + 1, shift);
    }
  };
  if (wide_) {
    rewrite(wide_ends_);
    narrow_if_possible();
  } else {
    rewrite(narrow_ends_);
  }
}

void TableRows::remove_rows(std::span<const std::size_t> positions) {
  std::vector<bool> drop(size(), false);
  bool any = false;
  for (std::size_t p : positions)
    if (p < drop.size()) drop[p] = any = true;
  // Without a position inside the table nothing is rebuilt, so existing views stay valid.
  // Otherwise the kept rows are copied into a fresh store with a single text block.
  if (!any) return;
  TableRows kept;
  kept.reserve(size(), total_cells(), text_bytes());
  for (std::size_t r = 0; r < size(); ++r)
    if (!drop[r]) {
      kept.start_row();
      for (std::string_view c : (*this)[r]) kept.append_cell(c);
    }
  *this = std::move(kept);
}

// The flags and counts are reset along with the arrays because take_parts also calls this on
// stores it has just moved from, and a move leaves such plain members at their old values.
void TableRows::clear() {
  text_.clear();
  more_text_.clear();
  even_bounds_.clear();
  narrow_ends_.clear();
  wide_ends_.clear();
  wide_ = false;
  row_start_.clear();
  uniform_ = true;
  uniform_cells_ = 0;
  row_text_.clear();
  text_shift_ = narrow_text_shift(1);
  taken_.clear();
  taken_rows_ = taken_cells_ = 0;
  taken_first_row_.clear();
  taken_bucket_part_.clear();
  taken_bucket_shift_ = 0;
}

void TableRows::start_even_parts(std::span<const std::size_t> bounds, std::size_t cells_per_row,
                                 std::size_t max_row_text) {
  clear();
  const std::size_t rows = bounds.empty() ? 0 : bounds.back();
  const std::size_t parts = bounds.size() < 2 ? 0 : bounds.size() - 1;
  // A part's row positions lie below its rows' worst-case text.
  std::size_t most_rows = 0;
  for (std::size_t p = 0; p < parts; ++p) most_rows = std::max(most_rows, bounds[p + 1] - bounds[p]);
  // The division keeps the product below from overflowing. Four parts leave 30 bits of offset:
  // 1,000,000 rows of at most 1,000 bytes fit under 1,073,741,823, while 1,100 bytes a row do not
  // and select 64-bit positions.
  const bool narrow = max_row_text == 0 || most_rows <= std::numeric_limits<std::uint64_t>::max() / max_row_text;
  text_shift_ = narrow && fits_narrow_text(parts, std::uint64_t{most_rows} * max_row_text) ? narrow_text_shift(parts)
                                                                                          : kWideTextShift;
  // Sized without being filled: each page is first touched by the thread
  // writing the part it holds.
  row_text_.size_for(rows, text_shift_ == kWideTextShift);
  narrow_ends_.reserve(rows * cells_per_row);
  narrow_ends_.resize(rows * cells_per_row);
  // All blocks exist before a writer starts, since an EvenPart keeps a reference to its block and
  // resizing this vector later would invalidate it.
  more_text_.resize(parts < 2 ? 0 : parts - 1);
  even_bounds_.assign(bounds.begin(), bounds.end());
  uniform_ = true;
  uniform_cells_ = cells_per_row;
}

void TableRows::end_even_parts(std::span<const std::size_t> rows_written, std::size_t used) {
  if (even_bounds_.empty()) return;
  std::size_t at = 0;  // where the next part's rows go
  // With bounds {0, 100, 200} and 90 and 100 rows written, part 1 moves from row 100 to row 90 and
  // the table ends at 190. Text positions name their block, so they stay right when moved.
  for (std::size_t p = 0; p < used; ++p) {
    const std::size_t from = even_bounds_[p], n = rows_written[p];
    if (from != at && n != 0) {
      // Rows move down over the gap an earlier part left; their cells keep
      // their ends, each row's first cell follows from its place.
      row_text_.move_down(at, from, n);
      std::memmove(narrow_ends_.data() + at * uniform_cells_, narrow_ends_.data() + from * uniform_cells_,
                   n * uniform_cells_ * sizeof(std::uint16_t));
    }
    at += n;
  }
  row_text_.shrink_to(at);
  narrow_ends_.resize(at * uniform_cells_);
  // The blocks of parts dropped hold no row's text.
  for (std::size_t p = std::max<std::size_t>(used, 1); p < even_bounds_.size() - 1; ++p) more_text_[p - 1] = Text();
  // Runs after the arrays are cut to the rows written, so that the space of unwritten rows counts
  // as slack too.
  give_back_slack();
  even_bounds_.clear();
}

void TableRows::spell_out_row_starts() {
  const std::size_t rows = own_rows();
  row_start_.clear();
  // The last row may have another length, but its start depends only on the rows before it: rows
  // of 4, 4 and 2 cells start at 0, 4 and 8. That last start is the largest and so decides the
  // width.
  row_start_.size_for(rows, rows != 0 && (rows - 1) * uniform_cells_ > RowIndex::kNarrowMax);
  for (std::size_t r = 0; r < rows; ++r) row_start_.set(r, r * uniform_cells_);
  uniform_ = false;
  uniform_cells_ = 0;
}

void TableRows::widen_row_text() {
  if (row_text_.wide()) return;
  const unsigned shift = text_shift_;
  const std::uint64_t in_block = in_block_max();
  row_text_.widen();
  if (shift != kWideTextShift)
    for (std::size_t r = 0; r < row_text_.size(); ++r) {
      // With a shift of 30, block 2 and offset 5 are stored as (2 << 30) | 5 and become (2 << 40)
      // | 5. The old shift and mask were saved above because text_shift_ changes at the end.
      const std::uint64_t at = row_text_[r];
      row_text_.set(r, (at >> shift) << kWideTextShift | (at & in_block));
    }
  text_shift_ = kWideTextShift;
}

bool TableRows::holds(const char* at) const {
  auto in = [at](const Text& block) {
    // The std function objects order pointers into unrelated arrays, which the built-in operators
    // do not promise. The upper bound is inclusive because an empty cell after the last byte
    // points one past the text.
    return std::greater_equal<const char*>{}(at, block.data()) &&
           std::less_equal<const char*>{}(at, block.data() + block.size());
  };
  return in(text_) || std::any_of(more_text_.begin(), more_text_.end(), in) ||
         std::any_of(taken_.begin(), taken_.end(), [at](const TableRows& part) { return part.holds(at); });
}

void TableRows::join_taken() {
  // Taken parts only ever follow a store of one text block with 16-bit
  // cell ends (take_parts), and hold one block each.
  std::vector<TableRows> parts = std::move(taken_);
  taken_.clear();
  // Reset before the rows are appended, or size() and total_cells() would count them twice.
  taken_rows_ = taken_cells_ = 0;
  taken_first_row_.clear();
  taken_bucket_part_.clear();
  taken_bucket_shift_ = 0;
  if (uniform_) spell_out_row_starts();
  std::size_t rows = own_rows(), cells = narrow_ends_.size(), text = text_.size();
  for (const TableRows& part : parts) {
    rows += part.own_rows();
    cells += part.narrow_ends_.size();
    text += part.text_.size();
  }
  row_start_.reserve(rows);
  row_text_.reserve(rows);
  narrow_ends_.reserve(cells);
  text_.reserve(text);
  for (const TableRows& part : parts) {
    const std::uint64_t cell_base = narrow_ends_.size(), text_base = text_.size();
    for (std::size_t r = 0; r < part.own_rows(); ++r) {
      // Only row positions are rebased; cell ends are relative to their row and are copied
      // unchanged. After 6 cells and 40 bytes, a part's row at cell 3 and byte 20 lands at cell 9
      // and byte 60.
      row_start_.push_back(cell_base + part.first_cell(r));
      push_row_text(text_base + part.row_text_[r]);
    }
    narrow_ends_.insert(narrow_ends_.end(), part.narrow_ends_.begin(), part.narrow_ends_.end());
    text_.insert(text_.end(), part.text_.begin(), part.text_.end());
  }
}

void TableRows::give_back_slack() {
  release_slack(text_);
  for (Text& block : more_text_) release_slack(block);
  release_array_slack(narrow_ends_);
  release_array_slack(wide_ends_);
  row_start_.each_array([](auto& array) { release_array_slack(array); });
  row_text_.each_array([](auto& array) { release_array_slack(array); });
  for (TableRows& part : taken_) part.give_back_slack();
}

void TableRows::release_slack(Text& block) {
  // Only blocks of their own mapping (see UninitialisedAllocator): a shared
  // page's tail holds other arrays.
  if (has_own_mapping(block.capacity())) platform::release_block_tail(block.data(), block.size(), block.capacity());
}

void TableRows::join_text() {
  // base[b] is where block b will start: blocks of 100, 50 and 70 bytes give {0, 100, 150, 220},
  // so offset 7 in block 2 becomes 157.
  std::vector<std::size_t> base{0, text_.size()};
  for (const Text& block : more_text_) base.push_back(base.back() + block.size());
  Text joined;
  joined.reserve(base.back());
  joined.insert(joined.end(), text_.begin(), text_.end());
  for (const Text& block : more_text_) joined.insert(joined.end(), block.begin(), block.end());
  RowIndex plain;
  plain.size_for(row_text_.size(), !fits_narrow_text(1, joined.size()));
  for (std::size_t r = 0; r < row_text_.size(); ++r) {
    const std::uint64_t at = row_text_[r];
    plain.set(r, base[at >> text_shift_] + (at & in_block_max()));
  }
  row_text_ = std::move(plain);
  // Changed only after the loop, which still decodes positions with the old shift.
  text_shift_ = row_text_.wide() ? kWideTextShift : narrow_text_shift(1);
  text_ = std::move(joined);
  more_text_.clear();
}

bool operator==(const TableRows& a, const TableRows& b) {
  // The same rows of the same cells, however either store keeps them
  // (blocks, parts, widths, cell starts kept or implied).
  if (a.size() != b.size() || a.total_cells() != b.total_cells()) return false;
  // Equal totals do not show that the rows divide their cells alike, so each pair of rows is still
  // compared.
  for (std::size_t r = 0; r < a.size(); ++r)
    if (!(a[r] == b[r])) return false;
  return true;
}

bool operator==(const TableRows& a, const std::vector<std::vector<std::string>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t r = 0; r < b.size(); ++r)
    if (!(a[r] == b[r])) return false;
  return true;
}

}  // namespace kavrin::ingest
