// The rows of a claim table, every cell text in one contiguous buffer.
//
// A table of 100,000 admissions holds tens of millions of cells; one heap
// string per cell and one vector per row made reading allocation-bound. Here
// the texts are concatenated in `text_`; row r's text starts at
// `row_text_[r]` and its cells are numbered from `row_start_[r]` (cells
// numbered across all rows); the end of cell i is the offset one past it
// from the start of its row's text. Those offsets are 16-bit while every one
// of them fits (claim table rows are far shorter than 64 KiB) and 32-bit
// from the first that does not: filling a table is mostly writing fresh
// memory, and narrower offsets are less of it. A row's text must stay below
// 4 GiB, which the readers' cell limits keep far away. A row may hold any
// number of cells, including none and more than the table has columns.
// The row positions (`row_start_`, `row_text_`) are 32-bit too while they
// fit, and while every row holds as many cells as the first (every dBase
// table, nearly every text one) no cell starts are kept at all.
//
// A table parsed in parts keeps each part's text block as it was written:
// copying them into one buffer touched all of a table's text a second time,
// in fresh memory, which cost as much as parsing it. A table written in
// place in even parts (dBase) names a row's text block in the top bits of
// its text position; a table whose parts are taken in whole (take_parts, text
// tables) keeps each part's cell ends and row positions as well, and a row
// finds its part through a small table of row ranges, so that nothing of a
// part is copied or touched again after parsing. Rows appended later go
// into the first text block, after joining taken parts; changing a cell
// joins everything into one block first.
// Offsets are 32-bit exactly when some offset needs
// them; equality compares the rows and their cell texts, however the text
// is split into blocks.
//
// Views (TableRowView, the string_views of cells) borrow the store: any
// change to the store invalidates them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/large_block.h"

namespace kavrin::ingest {

// An allocator that leaves new elements uninitialised on resize: readers
// size the text buffer for a row's worst case and write straight into it,
// and joining parts sizes every array before filling it; zero-filling what
// is about to be overwritten would cost a second pass over the memory.
//
// Large arrays (a table's text and offsets run to tens of megabytes) are
// mapped on huge-page boundaries and advised for huge pages: a read writes
// each of their pages once, right after they are made, and a page fault per
// 4 KiB cost more than the parsing on a virtual machine. From 128 KiB on
// one huge-page fault (its clearing included) costs less than the 4 KiB
// faults it replaces, even for an array that fills a fraction of it (the
// rest is given back once the table is read: give_back_slack). Arrays
// below platform::kSharedPageBlockLimit share their huge pages with one
// another: a table read in parts has a few such arrays per part, and a huge
// page each had the kernel clear far more than they hold. Small ones come
// from the heap as usual.
inline constexpr std::size_t kLargeArrayBytes = std::size_t{128} << 10;

// Whether an array of `bytes` bytes has a mapping of its own, whose unused
// tail may be given back (see give_back_slack).
inline bool has_own_mapping(std::size_t bytes) { return bytes >= platform::kSharedPageBlockLimit; }

template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (has_own_mapping(bytes)) return static_cast<T*>(platform::allocate_large_block(bytes));
    if (bytes >= kLargeArrayBytes) return static_cast<T*>(platform::allocate_shared_page_block(bytes));
    return std::allocator<T>::allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (has_own_mapping(bytes))
      platform::free_large_block(p, bytes);
    else if (bytes >= kLargeArrayBytes)
      platform::free_shared_page_block(p);
    else
      std::allocator<T>::deallocate(p, n);
  }

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const UninitialisedAllocator&, const UninitialisedAllocator&) { return true; }
};

// The most text one row can hold: cell offsets within a row are 32-bit.
inline constexpr std::uint64_t kMaxRowTextBytes = 0xFFFFFFFFu;

// A random-access iterator over the positions 0 ... n of `Source`, whose
// element at position i is `source.at(i)` (a value, not a reference).
template <class Source, class Value>
class PositionIterator {
 public:
  using iterator_concept = std::random_access_iterator_tag;
  using iterator_category = std::input_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using reference = Value;

  PositionIterator() = default;
  PositionIterator(const Source& source, std::size_t at) : source_(source), at_(at) {}
  Value operator*() const { return source_.at(at_); }
  Value operator[](difference_type n) const { return source_.at(at_ + static_cast<std::size_t>(n)); }
  PositionIterator& operator++() { ++at_; return *this; }
  PositionIterator operator++(int) { PositionIterator old = *this; ++at_; return old; }
  PositionIterator& operator--() { --at_; return *this; }
  PositionIterator operator--(int) { PositionIterator old = *this; --at_; return old; }
  PositionIterator& operator+=(difference_type n) { at_ += static_cast<std::size_t>(n); return *this; }
  PositionIterator& operator-=(difference_type n) { at_ -= static_cast<std::size_t>(n); return *this; }
  friend PositionIterator operator+(PositionIterator i, difference_type n) { return i += n; }
  friend PositionIterator operator+(difference_type n, PositionIterator i) { return i += n; }
  friend PositionIterator operator-(PositionIterator i, difference_type n) { return i -= n; }
  friend difference_type operator-(const PositionIterator& a, const PositionIterator& b) {
    return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
  }
  friend bool operator==(const PositionIterator& a, const PositionIterator& b) { return a.at_ == b.at_; }
  friend auto operator<=>(const PositionIterator& a, const PositionIterator& b) { return a.at_ <=> b.at_; }
  // The position this iterator stands at.
  std::size_t index() const { return at_; }

 private:
  Source source_;
  std::size_t at_ = 0;
};

// Where one row's cells lie in a TableRows buffer.
struct TableRowCells {
  const char* text = nullptr;  // the row's text
  const void* ends = nullptr;  // end offset of each of the row's cells within it
  std::size_t count = 0;
  bool wide = false;           // offsets are 32-bit, else 16-bit

  std::uint32_t end(std::size_t c) const {
    return wide ? static_cast<const std::uint32_t*>(ends)[c] : static_cast<const std::uint16_t*>(ends)[c];
  }
  std::string_view at(std::size_t c) const {
    const std::uint32_t b = c == 0 ? 0 : end(c - 1);
    return {text + b, static_cast<std::size_t>(end(c) - b)};
  }
};

// One row of a TableRows: a list of cell texts.
class TableRowView {
 public:
  // Holds a copy of the cell positions: an iterator stays valid after the
  // view it came from is gone.
  using iterator = PositionIterator<TableRowCells, std::string_view>;
  using value_type = std::string_view;
  using const_iterator = iterator;
  using size_type = std::size_t;

  TableRowView() = default;
  explicit TableRowView(const TableRowCells& cells) : cells_(cells) {}

  std::size_t size() const { return cells_.count; }
  bool empty() const { return cells_.count == 0; }
  // Requires: c < size(). Const, so that assigning to a cell through a view
  // (which could only change a temporary) does not compile: use
  // TableRows::set_cell.
  const std::string_view operator[](std::size_t c) const { return cells_.at(c); }
  // Throws std::out_of_range for c >= size(), like vector::at.
  const std::string_view at(std::size_t c) const;
  // "" for a cell beyond the row's end.
  std::string_view get(std::size_t c) const { return c < cells_.count ? cells_.at(c) : std::string_view(); }
  iterator begin() const { return {cells_, 0}; }
  iterator end() const { return {cells_, cells_.count}; }
  std::vector<std::string> to_strings() const;

  friend bool operator==(const TableRowView& a, const TableRowView& b);
  friend bool operator==(const TableRowView& a, const std::vector<std::string>& b);

 private:
  TableRowCells cells_;
};

// One position per row (where its cells or its text start): 32-bit while
// every position fits, 64-bit from the first that does not. Filling a table
// is mostly writing fresh memory, and a table of millions of short rows
// spends as much of it on these as on a tenth of its text.
class RowIndex {
 public:
  static constexpr std::uint64_t kNarrowMax = 0xFFFFFFFFu;

  bool wide() const { return wide_; }
  std::size_t size() const { return wide_ ? wide_values_.size() : narrow_values_.size(); }
  std::uint64_t operator[](std::size_t i) const { return wide_ ? wide_values_[i] : narrow_values_[i]; }
  std::uint64_t back() const { return (*this)[size() - 1]; }
  // Requires: i < size(), and the index is wide or `v` fits 32 bits.
  void set(std::size_t i, std::uint64_t v) {
    if (wide_)
      wide_values_[i] = v;
    else
      narrow_values_[i] = static_cast<std::uint32_t>(v);
  }
  void push_back(std::uint64_t v) {
    if (!wide_) {
      if (v <= kNarrowMax) {
        narrow_values_.push_back(static_cast<std::uint32_t>(v));
        return;
      }
      widen();
    }
    wide_values_.push_back(v);
  }
  // Adds `delta` (modulo 2^64: a wrapped-around delta subtracts) to the
  // positions from `from` on. Requires: the positions ascend and none falls
  // below zero.
  void add_from(std::size_t from, std::uint64_t delta) {
    if (from >= size()) return;
    if (!wide_ && back() + delta > kNarrowMax) widen();
    for (std::size_t i = from; i < size(); ++i) set(i, (*this)[i] + delta);
  }
  void reserve(std::size_t n) {
    if (wide_)
      wide_values_.reserve(n);
    else
      narrow_values_.reserve(n);
  }
  // Makes room for `n` positions of the width asked without filling them,
  // so that each page is first touched by the thread writing its rows.
  // Requires: the index is empty (then resizing allocates exactly `n`).
  void size_for(std::size_t n, bool wide) {
    wide_ = wide;
    if (wide)
      wide_values_.resize(n);
    else
      narrow_values_.resize(n);
  }
  // Requires: n <= size().
  void shrink_to(std::size_t n) {
    if (wide_)
      wide_values_.resize(n);
    else
      narrow_values_.resize(n);
  }
  // Moves `n` positions from `from` to `to` (to < from).
  void move_down(std::size_t to, std::size_t from, std::size_t n) {
    if (wide_)
      std::memmove(wide_values_.data() + to, wide_values_.data() + from, n * sizeof(std::uint64_t));
    else
      std::memmove(narrow_values_.data() + to, narrow_values_.data() + from, n * sizeof(std::uint32_t));
  }
  void clear() {
    narrow_values_.clear();
    wide_values_.clear();
    wide_ = false;
  }
  // Moves the positions to 64 bits.
  void widen() {
    if (wide_) return;
    wide_values_.reserve(std::max(narrow_values_.capacity(), narrow_values_.size() + 1));
    wide_values_.assign(narrow_values_.begin(), narrow_values_.end());
    decltype(narrow_values_)().swap(narrow_values_);
    wide_ = true;
  }
  // Makes every position up to the capacity of a narrow index part of it,
  // those beyond the old size unfilled, and gives where they are: for a
  // writer that fills positions in place and then shrinks the index back
  // to those it wrote (shrink_to). Nothing is allocated or touched.
  // Requires: the index is narrow.
  std::uint32_t* open_narrow() {
    narrow_values_.resize(narrow_values_.capacity());
    return narrow_values_.data();
  }
  // Where the positions are, for writers that fill them in place: the
  // array of the index's width, null for the other.
  std::uint32_t* narrow_data() { return wide_ ? nullptr : narrow_values_.data(); }
  std::uint64_t* wide_data() { return wide_ ? wide_values_.data() : nullptr; }
  // Calls `f` on each of the two arrays (one of them empty).
  template <class F>
  void each_array(F&& f) {
    f(narrow_values_);
    f(wide_values_);
  }

 private:
  std::vector<std::uint32_t, UninitialisedAllocator<std::uint32_t>> narrow_values_;
  std::vector<std::uint64_t, UninitialisedAllocator<std::uint64_t>> wide_values_;
  bool wide_ = false;
};

class TableRows {
 public:
  // The rows a TableRows iterator reads from.
  struct RowSource {
    const TableRows* rows = nullptr;
    TableRowView at(std::size_t r) const { return (*rows)[r]; }
  };
  using iterator = PositionIterator<RowSource, TableRowView>;
  using value_type = TableRowView;
  using const_iterator = iterator;
  using size_type = std::size_t;

  TableRows() = default;
  // Literal rows, as tests and generators write them.
  TableRows(std::initializer_list<std::initializer_list<std::string_view>> rows);
  explicit TableRows(const std::vector<std::vector<std::string>>& rows);

  std::size_t size() const { return own_rows() + taken_rows_; }
  bool empty() const { return size() == 0; }
  // Requires: r < size().
  TableRowView operator[](std::size_t r) const {
    const TableRows& part = part_of(r);
    return part.own_row(r);
  }
  // Throws std::out_of_range for r >= size(), like vector::at.
  TableRowView at(std::size_t r) const;
  std::size_t cell_count(std::size_t r) const {
    const TableRows& part = part_of(r);
    return part.own_cell_count(r);
  }
  // Cell c of row r; "" beyond the row's end. Requires: r < size().
  std::string_view cell(std::size_t r, std::size_t c) const {
    const TableRows& part = part_of(r);
    const std::size_t first = part.first_cell(r);
    const std::size_t count = part.own_cell_count(r);
    if (c >= count) return {};
    const std::uint32_t b = c == 0 ? 0 : part.end_of(first + c - 1);
    return {part.row_text(r) + b, static_cast<std::size_t>(part.end_of(first + c) - b)};
  }
  // Bytes of all cell texts of row r: where its last cell ends. Requires:
  // r < size().
  std::size_t row_text_size(std::size_t r) const {
    const TableRows& part = part_of(r);
    const std::size_t count = part.own_cell_count(r);
    return count == 0 ? 0 : part.end_of(part.first_cell(r) + count - 1);
  }
  iterator begin() const { return {RowSource{this}, 0}; }
  iterator end() const { return {RowSource{this}, size()}; }
  // Cells over all rows, and the bytes of their texts.
  std::size_t total_cells() const { return own_cells() + taken_cells_; }
  std::size_t text_bytes() const {
    std::size_t n = text_.size();
    for (const Text& block : more_text_) n += block.size();
    for (const TableRows& part : taken_) n += part.text_bytes();
    return n;
  }

  // Building, row by row. `reserve` takes expected totals (a hint only).
  void reserve(std::size_t rows, std::size_t cells, std::size_t text_bytes);
  void append_row(std::span<const std::string_view> cells);
  void append_row(std::span<const std::string> cells);
  void append_row(std::initializer_list<std::string_view> cells) {
    append_row(std::span<const std::string_view>(cells.begin(), cells.size()));
  }
  // Copies a row (of this store or another).
  void append_row(TableRowView row);
  // Replaces the contents with the rows of `parts` (other stores), in order.
  // `run(n, work)` must call work(0) ... work(n - 1), on any threads, and
  // return when all have returned; each call copies one part into place.
  template <class Run>
  void assign_parts(std::span<const TableRows> parts, Run&& run);
  // The same rows as assign_parts, but each part's text is moved in as a
  // block of its own instead of copied (the parts are left empty). When all
  // parts' cell ends are 16-bit, their cell ends and row positions are kept
  // as they are too, and nothing is copied; else those are copied into
  // place, 32-bit. Requires: no part holds more than one text block or
  // parts of its own.
  template <class Run>
  void take_parts(std::span<TableRows> parts, Run&& run);
  void push_back(const std::vector<std::string>& cells) { append_row(std::span<const std::string>(cells)); }

  // Cell-at-a-time building: start_row(), then append_cell() for each cell.
  void start_row() {
    // A row started in a store of several text blocks goes into the first,
    // whose offsets are plain: appending never needs the blocks joined. The
    // rows of parts taken in whole come after the first part's, so those
    // are joined first.
    if (!taken_.empty()) [[unlikely]]
      join_taken();
    if (uniform_) {
      // The row before this one sets the length of every row (the first
      // row's), or must have that length for the rows to stay even.
      const std::size_t n = own_rows();
      if (n == 1)
        uniform_cells_ = own_cells();
      else if (n > 1 && own_cells() != n * uniform_cells_) [[unlikely]]
        spell_out_row_starts();
    }
    if (!uniform_) row_start_.push_back(total_cells());
    push_row_text(text_.size());
  }
  // Requires: a row was started, and its text stays below 4 GiB.
  void append_cell(std::string_view text) {
    text_.insert(text_.end(), text.begin(), text.end());
    push_end(text_.size() - row_text_.back());
  }

  // Building in place, for readers that decode straight into the buffer:
  // start_raw_row(max) starts a row and gives where its text goes, with room
  // for `max` bytes; end_raw_cell(end) ends the next cell where its text
  // ends; end_raw_row(end) ends the row (its text ending at `end`). Nothing
  // else may touch the store in between. Requires: the row's text stays
  // below 4 GiB.
  char* start_raw_row(std::size_t max) {
    start_row();
    const std::size_t at = text_.size();
    text_.resize(at + max);
    return text_.data() + at;
  }
  void end_raw_cell(const char* end) { push_end(static_cast<std::size_t>(end - (text_.data() + row_text_.back()))); }
  void end_raw_row(const char* end) { text_.resize(static_cast<std::size_t>(end - text_.data())); }
  // Ends the row and all of its cells at once, in place of end_raw_cell for
  // each: cell i ends `cell_ends[i]` bytes into the row's text. Requires:
  // the offsets ascend and the last is at most end's.
  void end_raw_row(const char* end, std::span<const std::uint32_t> cell_ends) {
    const std::size_t n = cell_ends.size();
    if (!wide_ && (n == 0 || cell_ends[n - 1] <= kNarrowMax)) {
      const std::size_t at = narrow_ends_.size();
      narrow_ends_.resize(at + n);
      std::uint16_t* to = narrow_ends_.data() + at;
      for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<std::uint16_t>(cell_ends[i]);
    } else {
      for (std::uint32_t e : cell_ends) push_end(e);
    }
    end_raw_row(end);
  }

  // Building in place with 16-bit cell ends written straight into the store
  // (no gathering and converting per row): when fits_narrow(max_text), a
  // row whose text takes at most `max_text` bytes may be built with
  // start_narrow_row(max_text, max_cells), which gives where its text goes
  // and where its cell ends go (room for `max_cells` of them), then
  // end_narrow_row(text_end, ends_end) with the ends written. Nothing else
  // may touch the store in between.
  bool fits_narrow(std::size_t max_text) const { return !wide_ && max_text <= kNarrowMax; }
  struct NarrowRow {
    char* text;
    std::uint16_t* ends;
  };
  NarrowRow start_narrow_row(std::size_t max_text, std::size_t max_cells) {
    start_row();
    const std::size_t text_at = text_.size(), ends_at = narrow_ends_.size();
    text_.resize(text_at + max_text);
    narrow_ends_.resize(ends_at + max_cells);
    return {text_.data() + text_at, narrow_ends_.data() + ends_at};
  }
  void end_narrow_row(const char* text_end, const std::uint16_t* ends_end) {
    text_.resize(static_cast<std::size_t>(text_end - text_.data()));
    narrow_ends_.resize(static_cast<std::size_t>(ends_end - narrow_ends_.data()));
  }

  // Building narrow rows one after another, as start_narrow_row and
  // end_narrow_row do, with less work per row: see NarrowRun.
  class NarrowRun;

  // Building a table whose rows all hold the same number of cells (a dBase
  // table) in parts on several threads, each part writing its rows straight
  // into place: the cell ends and row positions of the whole table are
  // sized once, and each part's rows land where its first row belongs, so
  // that nothing is copied afterwards (copying into fresh memory cost as
  // much as the parse). Such a table keeps no cell start per row: row r's
  // cells start at r * cells_per_row. start_even_parts() sizes the store
  // (untouched) for parts [bounds[p], bounds[p + 1]) of rows of
  // `cells_per_row` cells, no row's text longer than `max_row_text` (which
  // picks the width of the row positions); each part then writes its rows
  // in order through its own EvenPart (one thread per part), with 16-bit
  // cell ends only; end_even_parts() closes the gaps that parts left by
  // writing fewer rows than their range (counts given per part; parts from
  // `used` on are dropped). One part is a table read on one thread.
  class EvenPart;
  void start_even_parts(std::span<const std::size_t> bounds, std::size_t cells_per_row, std::size_t max_row_text);
  EvenPart even_part(std::size_t part);
  void end_even_parts(std::span<const std::size_t> rows_written, std::size_t used);

  // Replaces cell `c` of row `r`, first extending the row with empty cells
  // when it is shorter. `text` may be a view into this store. Requires: the
  // row's text stays below 4 GiB.
  void set_cell(std::size_t r, std::size_t c, std::string_view text);
  // Removes the rows at the listed positions; positions beyond the table and
  // repeats have no effect, the other rows keep their order.
  void remove_rows(std::span<const std::size_t> positions);
  void clear();
  // Gives back the memory of the untouched rest of the huge page where each
  // array with a mapping of its own (text, cell ends, row positions; the
  // parts' too) ends:
  // readers reserve for a worst case, and an array of a few hundred
  // kilobytes otherwise keeps a whole huge page. Nothing a row holds
  // changes. Best called when no other thread of the process is busy: each
  // page given back flushes the address translations of every thread.
  void give_back_slack();

  friend bool operator==(const TableRows& a, const TableRows& b);
  friend bool operator==(const TableRows& a, const std::vector<std::vector<std::string>>& b);

 private:
  static constexpr std::uint64_t kNarrowMax = 0xFFFF;
  // A row text position: the block in the bits from text_shift_ up (0 is
  // text_, b is more_text_[b - 1]), the offset within it below. 32-bit
  // positions give the block as few bits as the blocks need (none for one
  // block); 64-bit ones give the offset kWideTextShift bits.
  static constexpr unsigned kWideTextShift = 40;
  using Text = std::vector<char, UninitialisedAllocator<char>>;

  // The bits a position of row text needs for the offset when `blocks`
  // blocks share 32 bits, and whether offsets up to `most` fit beside them.
  static unsigned narrow_text_shift(std::size_t blocks) {
    return 32 - static_cast<unsigned>(std::bit_width(blocks <= 1 ? 0 : blocks - 1));
  }
  static bool fits_narrow_text(std::size_t blocks, std::uint64_t most) {
    return most <= (std::uint64_t{1} << narrow_text_shift(blocks)) - 1;
  }

  // Sizes the cell-end and row arrays for `cells` and `rows` without
  // filling them, so that each page is first touched by the thread copying
  // its part there; row text positions take `text_shift` bits of offset
  // (kWideTextShift: 64-bit).
  void size_joined_arrays(std::size_t cells, std::size_t rows, bool wide, unsigned text_shift) {
    // The arrays are empty here (cleared), and resizing an empty vector
    // allocates exactly the size asked: no reserve is needed first.
    if (wide)
      wide_ends_.resize(cells);
    else
      narrow_ends_.resize(cells);
    uniform_ = false;
    row_start_.size_for(rows, cells > RowIndex::kNarrowMax);
    row_text_.size_for(rows, text_shift == kWideTextShift);
    text_shift_ = text_shift;
  }

  // Copies a part's cell ends to cell `at` of this store's joined array.
  void copy_part_ends(const TableRows& part, std::ptrdiff_t at, bool wide) {
    if (!wide)
      std::copy(part.narrow_ends_.begin(), part.narrow_ends_.end(), narrow_ends_.begin() + at);
    else if (part.wide_)
      std::copy(part.wide_ends_.begin(), part.wide_ends_.end(), wide_ends_.begin() + at);
    else
      std::copy(part.narrow_ends_.begin(), part.narrow_ends_.end(), wide_ends_.begin() + at);
  }

  // The store holding row r (this one or a part taken in), with r made its
  // own row number there.
  const TableRows& part_of(std::size_t& r) const {
    if (r < own_rows()) [[likely]]
      return *this;
    return taken_part_of(r);
  }
  const TableRows& taken_part_of(std::size_t& r) const {
    // The bucket of r gives the part holding the bucket's first row; later
    // rows of the bucket lie in that part or the next few.
    std::size_t p = taken_bucket_part_[(r - own_rows()) >> taken_bucket_shift_];
    while (p + 1 < taken_.size() && r >= taken_first_row_[p + 1]) ++p;
    r -= taken_first_row_[p];
    return taken_[p];
  }
  // Every own row has a text position; cell starts may not be kept.
  std::size_t own_rows() const { return row_text_.size(); }
  std::size_t own_cells() const { return wide_ ? wide_ends_.size() : narrow_ends_.size(); }
  std::size_t first_cell(std::size_t r) const { return uniform_ ? r * uniform_cells_ : row_start_[r]; }
  std::size_t own_cell_count(std::size_t r) const {
    if (uniform_) return r + 1 < own_rows() ? uniform_cells_ : own_cells() - r * uniform_cells_;
    return (r + 1 < own_rows() ? row_start_[r + 1] : own_cells()) - row_start_[r];
  }
  TableRowView own_row(std::size_t r) const {
    const std::size_t first = first_cell(r);
    const std::size_t count = own_cell_count(r);
    const void* ends = wide_ ? static_cast<const void*>(wide_ends_.data() + first)
                             : static_cast<const void*>(narrow_ends_.data() + first);
    return TableRowView(TableRowCells{row_text(r), ends, count, wide_});
  }
  // Writes out the cell start of every row of a table of rows of even
  // length, before a change that may make them uneven.
  void spell_out_row_starts();
  // Moves the rows of the parts taken in whole into this store's own
  // arrays (one copy), after its own rows.
  void join_taken();
  // Gives back the untouched tail of an array's last huge page.
  template <class Array>
  static void release_array_slack(Array& array) {
    using T = typename Array::value_type;
    if (has_own_mapping(array.capacity() * sizeof(T)))
      platform::release_block_tail(array.data(), array.size() * sizeof(T), array.capacity() * sizeof(T));
  }

  std::uint64_t in_block_max() const { return (std::uint64_t{1} << text_shift_) - 1; }
  const char* row_text(std::size_t r) const {
    const std::uint64_t at = row_text_[r];
    const std::uint64_t block = at >> text_shift_;
    return (block == 0 ? text_.data() : more_text_[block - 1].data()) + (at & in_block_max());
  }
  // Appends the text position of a row starting `offset` bytes into the
  // first block.
  void push_row_text(std::uint64_t offset) {
    if (offset > in_block_max()) [[unlikely]]
      widen_row_text();
    row_text_.push_back(offset);
  }
  // Moves the row text positions to 64 bits.
  void widen_row_text();
  // Moves every block into text_ (one copy), leaving plain offsets.
  void join_text();
  // Gives back what a part's text block holds, past its text, of the huge
  // page where the text ends (blocks are reserved for a part's worst case,
  // and a table has a last page per part).
  static void release_slack(Text& block);
  // True when `at` points into one of the store's text blocks.
  bool holds(const char* at) const;

  std::uint32_t end_of(std::size_t cell) const { return wide_ ? wide_ends_[cell] : narrow_ends_[cell]; }
  // Appends the end of the next cell, `offset` bytes into its row's text.
  void push_end(std::size_t offset) {
    if (!wide_) {
      if (offset <= kNarrowMax) {
        narrow_ends_.push_back(static_cast<std::uint16_t>(offset));
        return;
      }
      widen();
    }
    wide_ends_.push_back(static_cast<std::uint32_t>(offset));
  }
  // Moves the offsets to 32 bits, or back to 16 when they all fit again.
  void widen();
  void narrow_if_possible();

  Text text_;
  // The text blocks after the first, each a part's text as it was parsed.
  std::vector<Text> more_text_;
  // The cell ends: 16-bit, or 32-bit when wide_ (the other one empty).
  std::vector<std::uint16_t, UninitialisedAllocator<std::uint16_t>> narrow_ends_;
  std::vector<std::uint32_t, UninitialisedAllocator<std::uint32_t>> wide_ends_;
  bool wide_ = false;
  // The first cell of each row, unless uniform_: then every row but the
  // last holds uniform_cells_ cells (the first row's count, once there is a
  // second row), the last row whatever follows, and this is empty. Claim
  // tables nearly always have a cell per column in every row.
  RowIndex row_start_;
  bool uniform_ = true;
  std::size_t uniform_cells_ = 0;
  // Where each row's text starts (see text_shift_).
  RowIndex row_text_;
  unsigned text_shift_ = 32;
  // While built in even parts: where each part's rows start.
  std::vector<std::size_t> even_bounds_;
  // Parts taken in whole, whose rows follow this store's own: their rows
  // and cells in all, the first row (of the whole table) of each, and the
  // part holding the first row of each bucket of 2^taken_bucket_shift_
  // rows counted from the first taken row.
  std::vector<TableRows> taken_;
  std::size_t taken_rows_ = 0, taken_cells_ = 0;
  std::vector<std::size_t> taken_first_row_;
  std::vector<std::uint32_t> taken_bucket_part_;
  unsigned taken_bucket_shift_ = 0;
};

// The writer of one part of an even build: the part's rows in place, its
// text in a block of its own, 16-bit cell ends only. Rows are written a run
// at a time (the dBase reader's run is a window of records): start_run(max)
// gives where the run's text goes, with room for `max` bytes in all; each
// row of the run is begun with add_row(text), where its text starts, which
// gives where its cell ends go (as many as the build's rows hold), and the
// row's text is written from there on; end_run(end) ends the run's text
// where the last row's ends. The store's bookkeeping is done once per run,
// not once per row. Requires: no more rows than the part's range, none with
// more text than the build allowed, and nothing else touching the part's
// text during a run.
class TableRows::EvenPart {
 public:
  EvenPart(TableRows& rows, std::size_t part)
      : text_(part == 0 ? rows.text_ : rows.more_text_[part - 1]),
        block_(std::uint64_t{part} << rows.text_shift_),
        narrow_text_(rows.row_text_.narrow_data()),
        wide_text_(rows.row_text_.wide_data()),
        ends_(rows.narrow_ends_.data()),
        cells_per_row_(rows.uniform_cells_),
        next_row_(rows.even_bounds_[part]),
        first_row_(next_row_) {}

  void reserve_text(std::size_t bytes) { text_.reserve(bytes); }
  std::size_t size() const { return next_row_ - first_row_; }
  char* start_run(std::size_t max_text) {
    const std::size_t at = text_.size();
    text_.resize(at + max_text);
    return text_.data() + at;
  }
  std::uint16_t* add_row(const char* text) {
    const std::uint64_t at = static_cast<std::uint64_t>(text - text_.data());
    if (narrow_text_ != nullptr)
      narrow_text_[next_row_] = static_cast<std::uint32_t>(block_ | at);
    else
      wide_text_[next_row_] = block_ | at;
    return ends_ + next_row_++ * cells_per_row_;
  }
  void end_run(const char* text_end) { text_.resize(static_cast<std::size_t>(text_end - text_.data())); }

 private:
  Text& text_;
  std::uint64_t block_;
  std::uint32_t* narrow_text_;
  std::uint64_t* wide_text_;
  std::uint16_t* ends_;
  std::size_t cells_per_row_;
  std::size_t next_row_, first_row_;
};

inline TableRows::EvenPart TableRows::even_part(std::size_t part) { return EvenPart(*this, part); }

// A writer of narrow rows one after another, for a reader that makes a row
// per line of millions of lines. Each row goes where start_narrow_row would
// put it, but instead of growing and shrinking three arrays per row, an
// open run gives the arrays their capacity as size (nothing is allocated
// or touched), keeps its own counts, and gives the arrays their true sizes
// when closed. start_row refuses a row that does not fit the room left, or
// that follows a row which made the rows' lengths uneven while they were
// even: the caller then closes the run, makes that row the ordinary way
// (which grows the arrays, and keeps a cell start per row from then on),
// and opens the run again. Nothing else may touch the store while a run is
// open; the run must not outlive the store.
class TableRows::NarrowRun {
 public:
  explicit NarrowRun(TableRows& rows) : rows_(rows) {}
  NarrowRun(const NarrowRun&) = delete;
  NarrowRun& operator=(const NarrowRun&) = delete;
  ~NarrowRun() { close(); }

  // Opens the run; false (and closed) when the store is not one a run
  // writes: 32-bit cell ends or positions, several text blocks, or parts
  // taken in.
  bool open() {
    TableRows& r = rows_;
    if (!r.taken_.empty() || !r.more_text_.empty() || r.wide_ || r.row_text_.wide() ||
        (!r.uniform_ && r.row_start_.wide()))
      return false;
    text_at_ = r.text_.size();
    r.text_.resize(r.text_.capacity());
    text_ = r.text_.data();
    text_cap_ = r.text_.size();
    ends_at_ = r.narrow_ends_.size();
    r.narrow_ends_.resize(r.narrow_ends_.capacity());
    ends_ = r.narrow_ends_.data();
    ends_cap_ = r.narrow_ends_.size();
    rows_at_ = r.row_text_.size();
    row_text_ = r.row_text_.open_narrow();
    rows_cap_ = r.row_text_.size();
    row_start_ = nullptr;
    if (!r.uniform_) {
      row_start_ = r.row_start_.open_narrow();
      rows_cap_ = std::min(rows_cap_, r.row_start_.size());
    }
    // Past this a row's text position needs the positions widened.
    text_pos_max_ = std::min<std::uint64_t>(RowIndex::kNarrowMax, r.in_block_max());
    open_ = true;
    return true;
  }
  bool is_open() const { return open_; }
  void close() {
    if (!open_) return;
    rows_.text_.resize(text_at_);
    rows_.narrow_ends_.resize(ends_at_);
    rows_.row_text_.shrink_to(rows_at_);
    if (!rows_.uniform_) rows_.row_start_.shrink_to(rows_at_);
    open_ = false;
  }
  // The store's rows, those of the run included. Requires: the run is open.
  std::size_t size() const { return rows_at_; }

  // Where the next row's text goes (room for `max_text` bytes) and its
  // cell ends (room for `max_cells`); null text when the row is refused
  // (see above). Requires: the run is open.
  NarrowRow start_row(std::size_t max_text, std::size_t max_cells) {
    if (max_text > text_cap_ - text_at_ || max_text > kNarrowMax || max_cells > ends_cap_ - ends_at_ ||
        rows_at_ == rows_cap_ || text_at_ > text_pos_max_ || ends_at_ > RowIndex::kNarrowMax)
      return {nullptr, nullptr};
    if (rows_.uniform_) {
      // As start_row: the first row sets the length of every row, and a
      // row of another length may only be the last.
      if (rows_at_ == 1)
        rows_.uniform_cells_ = ends_at_;
      else if (rows_at_ > 1 && ends_at_ != rows_at_ * rows_.uniform_cells_)
        return {nullptr, nullptr};
    }
    return {text_ + text_at_, ends_ + ends_at_};
  }
  // Ends the row start_row gave, its text ending at `text_end` and its cell
  // ends at `ends_end`.
  void end_row(const char* text_end, const std::uint16_t* ends_end) {
    row_text_[rows_at_] = static_cast<std::uint32_t>(text_at_);
    if (row_start_ != nullptr) row_start_[rows_at_] = static_cast<std::uint32_t>(ends_at_);
    ++rows_at_;
    text_at_ = static_cast<std::size_t>(text_end - text_);
    ends_at_ = static_cast<std::size_t>(ends_end - ends_);
  }

 private:
  TableRows& rows_;
  bool open_ = false;
  char* text_ = nullptr;
  std::uint16_t* ends_ = nullptr;
  std::uint32_t* row_text_ = nullptr;
  std::uint32_t* row_start_ = nullptr;  // null while the rows are even
  std::size_t text_at_ = 0, text_cap_ = 0, ends_at_ = 0, ends_cap_ = 0, rows_at_ = 0, rows_cap_ = 0;
  std::uint64_t text_pos_max_ = 0;
};

template <class Run>
void TableRows::assign_parts(std::span<const TableRows> parts, Run&& run) {
  struct Base {
    std::size_t text = 0, cells = 0, rows = 0;
  };
  std::vector<Base> base(parts.size() + 1);
  bool wide = false;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    base[p + 1].text = base[p].text + parts[p].text_.size();
    base[p + 1].cells = base[p].cells + parts[p].total_cells();
    base[p + 1].rows = base[p].rows + parts[p].own_rows();
    wide = wide || parts[p].wide_;
  }
  clear();
  wide_ = wide;
  // Sized without being filled, so that each page is first touched by the
  // thread copying its part.
  text_.reserve(base.back().text);
  text_.resize(base.back().text);
  size_joined_arrays(base.back().cells, base.back().rows, wide,
                     fits_narrow_text(1, base.back().text) ? narrow_text_shift(1) : kWideTextShift);
  run(parts.size(), [&](std::size_t p) {
    const TableRows& part = parts[p];
    std::copy(part.text_.begin(), part.text_.end(), text_.begin() + static_cast<std::ptrdiff_t>(base[p].text));
    copy_part_ends(part, static_cast<std::ptrdiff_t>(base[p].cells), wide);
    for (std::size_t r = 0; r < part.own_rows(); ++r) {
      row_start_.set(base[p].rows + r, base[p].cells + part.first_cell(r));
      row_text_.set(base[p].rows + r, base[p].text + part.row_text_[r]);
    }
  });
}

template <class Run>
void TableRows::take_parts(std::span<TableRows> parts, Run&& run) {
  struct Base {
    std::size_t cells = 0, rows = 0;
  };
  std::vector<Base> base(parts.size() + 1);
  bool wide = false;
  std::size_t most_text = 0;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    base[p + 1].cells = base[p].cells + parts[p].total_cells();
    base[p + 1].rows = base[p].rows + parts[p].own_rows();
    wide = wide || parts[p].wide_;
    most_text = std::max(most_text, parts[p].text_.size());
  }
  clear();
  if (!wide && !parts.empty()) {
    // Each part stays as it was written: the first becomes this store's own
    // arrays, the others are kept whole.
    TableRows& first = parts[0];
    text_.swap(first.text_);
    narrow_ends_.swap(first.narrow_ends_);
    std::swap(row_start_, first.row_start_);
    std::swap(uniform_, first.uniform_);
    std::swap(uniform_cells_, first.uniform_cells_);
    std::swap(row_text_, first.row_text_);
    std::swap(text_shift_, first.text_shift_);
    first.clear();
    for (std::size_t p = 1; p < parts.size(); ++p) {
      if (parts[p].empty()) {
        parts[p].clear();
        continue;
      }
      taken_first_row_.push_back(base[p].rows);
      taken_.push_back(std::move(parts[p]));
      parts[p].clear();
    }
    taken_rows_ = base.back().rows - base[1].rows;
    taken_cells_ = base.back().cells - base[1].cells;
    if (!taken_.empty()) {
      while ((taken_rows_ >> taken_bucket_shift_) >= 1024) ++taken_bucket_shift_;
      taken_bucket_part_.resize(((taken_rows_ - 1) >> taken_bucket_shift_) + 1);
      std::size_t p = 0;
      for (std::size_t b = 0; b < taken_bucket_part_.size(); ++b) {
        const std::size_t row = own_rows() + (b << taken_bucket_shift_);
        while (p + 1 < taken_.size() && row >= taken_first_row_[p + 1]) ++p;
        taken_bucket_part_[b] = static_cast<std::uint32_t>(p);
      }
    }
    give_back_slack();
    return;
  }
  wide_ = wide;
  const unsigned text_shift =
      fits_narrow_text(parts.size(), most_text) ? narrow_text_shift(parts.size()) : kWideTextShift;
  size_joined_arrays(base.back().cells, base.back().rows, wide, text_shift);
  // Part p's text becomes block p: the first part's is text_ itself.
  more_text_.resize(parts.empty() ? 0 : parts.size() - 1);
  run(parts.size(), [&](std::size_t p) {
    TableRows& part = parts[p];
    copy_part_ends(part, static_cast<std::ptrdiff_t>(base[p].cells), wide);
    const std::uint64_t block = std::uint64_t{p} << text_shift;
    for (std::size_t r = 0; r < part.own_rows(); ++r) {
      row_start_.set(base[p].rows + r, base[p].cells + part.first_cell(r));
      row_text_.set(base[p].rows + r, block | part.row_text_[r]);
    }
    (p == 0 ? text_ : more_text_[p - 1]) = std::move(part.text_);
    release_slack(p == 0 ? text_ : more_text_[p - 1]);
    part.clear();
  });
}

}  // namespace kavrin::ingest
