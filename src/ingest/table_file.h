// One read claim table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavrin::ingest {

struct TableFile {
  // Column names, in file order.
  std::vector<std::string> columns;
  // Rows in file order, each a list of cell texts (UTF-8). A row of a
  // pipe-delimited file may hold fewer or more cells than there are columns.
  std::vector<std::vector<std::string>> rows;
  // Content bytes read for the table.
  std::uint64_t bytes = 0;
  // For every row the larger of its cell count and the column count, summed.
  std::uint64_t cells = 0;

  friend bool operator==(const TableFile&, const TableFile&) = default;
};

}  // namespace kavrin::ingest
