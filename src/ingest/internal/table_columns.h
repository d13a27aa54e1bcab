// Cell access by column name straight on a read TableFile, with exactly the
// keys and values FileSet::table_rows would give (trimmed, upper-cased names
// with the DROP, OREFERTYPE and DRUGPRIC aliases; the last of two equal
// names wins; a missing cell reads ""), without building a map per row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/file_set.h"
#include "ingest/table_file.h"

namespace kavrin::ingest::internal {

class TableColumns {
 public:
  // An absent or failed table has no rows. Borrows the set's table: the set
  // must outlive this object.
  TableColumns(const FileSet& set, std::string_view kind);

  std::size_t row_count() const { return rows_ ? rows_->size() : 0; }

  // The column's index, or -1 when the table has no such column.
  int index(std::string_view key) const;

  // The cell of `column` (an index from index()) in row `row` as stored;
  // "" for a missing column or a short row.
  std::string_view cell(std::size_t row, int column) const {
    if (column < 0) return {};
    return rows_->cell(row, static_cast<std::size_t>(column));
  }

  // Sum over the row's distinct columns of the cell's byte length plus
  // `per_cell` (the size a row map would hold), saturating.
  std::uint64_t row_weight(std::size_t row, std::uint64_t per_cell) const;

 private:
  const TableRows* rows_ = nullptr;
  std::vector<std::string> keys_;
  // Index of each distinct key (the last column carrying it).
  std::vector<int> distinct_;
  // True when every column name is distinct: a row with one cell per column
  // then weighs its text plus one `per_cell` per column.
  bool all_distinct_ = false;
};

}  // namespace kavrin::ingest::internal
