/*
 * Turns a table's column names into keys once, so that cells are then found by position; where
 * names repeat, one column stands for the key and row_weight counts that one alone.
 */
#include "ingest/internal/table_columns.h"

#include <limits>

#include "ingest/unicode_text.h"

namespace kavrin::ingest::internal {

TableColumns::TableColumns(const FileSet& set, std::string_view kind) {
  // Returning here leaves no keys, so index() gives -1 and cell() stops before the null rows_.
  auto it = set.tables.find(std::string(kind));
  if (it == set.tables.end() || !it->second.ok()) return;
  const TableFile& table = *it->second;
  rows_ = &table.rows;
  for (const auto& name : table.columns) {
    std::string key = upper_case_full(trim_white_space(name));
    if (key == "DROP") key = "DROPID";
    else if (key == "OREFERTYPE") key = "OREFTYPE";
    else if (key == "DRUGPRIC") key = "DRUGPRICE";
    keys_.push_back(std::move(key));
  }
  // index() searches from the back, so a column passes only when no later one has its key: keys A,
  // B, A leave columns 1 and 2.
  for (std::size_t c = 0; c < keys_.size(); ++c)
    if (index(keys_[c]) == static_cast<int>(c)) distinct_.push_back(static_cast<int>(c));
  all_distinct_ = distinct_.size() == keys_.size();
}

int TableColumns::index(std::string_view key) const {
  for (std::size_t c = keys_.size(); c-- > 0;)
    if (keys_[c] == key) return static_cast<int>(c);
  return -1;
}

std::uint64_t TableColumns::row_weight(std::size_t row, std::uint64_t per_cell) const {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The quotient test keeps the product below from overflowing, and its + 1 avoids dividing by
  // zero when there are no columns.
  if (all_distinct_ && rows_->cell_count(row) == keys_.size() && per_cell <= kMax / (keys_.size() + 1)) {
    const std::uint64_t cells = per_cell * keys_.size();
    const std::uint64_t text = rows_->row_text_size(row);
    return text > kMax - cells ? kMax : text + cells;
  }
  std::uint64_t sum = 0;
  for (int c : distinct_) {
    std::uint64_t add = cell(row, c).size();
    add = add > kMax - per_cell ? kMax : add + per_cell;
    sum = add > kMax - sum ? kMax : sum + add;
  }
  return sum;
}

}  // namespace kavrin::ingest::internal
