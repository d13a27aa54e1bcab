// One read claim table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/table_rows.h"

namespace kavrin::ingest {

// How the bytes of a pipe-delimited table were laid out, so that a table
// read from a hospital's file is written back in the hospital's own form.
struct TextForm {
  // The bytes were not UTF-8 and were read in the Thai single-byte code page
  // (code page 874, TIS-620 with the Windows additions), as hospital systems
  // write them; the writer encodes the table back in that code page.
  bool thai_code_page = false;
  // With thai_code_page: the header line ended in CR LF, and so does every
  // line written back.
  bool crlf = false;
  friend bool operator==(const TextForm&, const TextForm&) = default;
};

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
  // How a text table's bytes were read (a UTF-8 text table and a dBase
  // table keep the default: dBase files are always in the code page).
  TextForm form;

  std::size_t row_count() const { return rows.size(); }
  // Requires: r < row_count().
  std::size_t cell_count(std::size_t r) const { return rows.cell_count(r); }
  // Requires: r < row_count() and c < cell_count(r).
  std::string_view cell(std::size_t r, std::size_t c) const { return rows[r][c]; }

  friend bool operator==(const TableFile&, const TableFile&) = default;
};

}  // namespace kavrin::ingest
