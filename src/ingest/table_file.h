// One read claim table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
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

struct TableBytes;  // table_bytes.h

// Where a row of a table read for a rewrite (read_table_for_rewrite) came
// from: the row of the file it was read as; for a row added since, the row
// whose cells it was made from (kNone: made from none).
struct RowOrigin {
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t row = kNone;
  bool added = false;
  friend bool operator==(const RowOrigin&, const RowOrigin&) = default;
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
  // Bytes the code page leaves undefined, each read as U+FFFD: counted in
  // dBase tables and in text tables read in the code page, and said by
  // table_notes after the note that the table was read in the code page.
  std::uint64_t undefined_bytes = 0;
  // Set by read_table_for_rewrite: the file's bytes split by row, and the
  // origin of each row; rows past the end of `origins` were added since the
  // read (remove_table_rows keeps the two in step). A table with a source
  // is written back from it: every row left alone as its own bytes.
  std::shared_ptr<const TableBytes> source{};
  std::vector<RowOrigin> origins{};

  std::size_t row_count() const { return rows.size(); }
  // Requires: r < row_count().
  std::size_t cell_count(std::size_t r) const { return rows.cell_count(r); }
  // Requires: r < row_count() and c < cell_count(r).
  std::string_view cell(std::size_t r, std::size_t c) const { return rows[r][c]; }

  friend bool operator==(const TableFile&, const TableFile&) = default;
};

}  // namespace kavrin::ingest
