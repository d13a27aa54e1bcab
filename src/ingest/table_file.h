// One read claim table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/table_rows.h"

namespace kavrin::ingest {

struct TableFile {
  // Column names, in file order.
  std::vector<std::string> columns;
  // Rows in file order, each a list of cell texts (UTF-8). A row of a
  // pipe-delimited file may hold fewer or more cells than there are columns.
  TableRows rows;
  // Content bytes read for the table.
  std::uint64_t bytes = 0;
  // For every row the larger of its cell count and the column count, summed.
  std::uint64_t cells = 0;

  std::size_t row_count() const { return rows.size(); }
  // Requires: r < row_count().
  std::size_t cell_count(std::size_t r) const { return rows.cell_count(r); }
  // Requires: r < row_count() and c < cell_count(r).
  std::string_view cell(std::size_t r, std::size_t c) const { return rows[r][c]; }

  friend bool operator==(const TableFile&, const TableFile&) = default;
};

}  // namespace kavrin::ingest
