// The bytes of a claim table file as read, split where its rows lie, so that
// a rewrite gives every row it leaves alone its own bytes back: bytes code
// page 874 leaves undefined, each row's own line end, a byte-order mark, a
// last line without a line end, a dBase file's header and deleted records.
//
// The rows are found by the reader's rules (table_reader.h): a text table's
// lines end at LF, CR LF or a lone CR, the first line is the header and
// blank lines are no rows; a dBase table's records follow its header, those
// flagged deleted are no rows, and a record flagged 0x1A ends the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/ingest_limits.h"
#include "ingest/table_file.h"
#include "platform/result.h"

namespace kavrin::ingest {

// What a UTF-8 text may begin with; kept on a rewrite whatever the encoding.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

struct TableBytes {
  // One row's place in `bytes`: [begin, content_end) its line without its
  // line end (text) or its record, flag byte first (dBase); [content_end,
  // end) its line end (text; empty for a last line without one and for
  // dBase).
  struct Row {
    std::size_t begin = 0;
    std::size_t content_end = 0;
    std::size_t end = 0;
  };
  // A dBase field: its place in the record and in the header.
  struct Field {
    std::size_t start = 0;       // offset in the record (the flag byte is 0)
    std::size_t size = 0;        // width
    std::size_t descriptor = 0;  // offset of its 32-byte descriptor in the header
    char type = 'C';
  };

  // The whole file.
  std::string bytes;
  bool dbf = false;
  // Cells are code page 874 (dBase always; text read in the code page).
  // Otherwise UTF-8.
  bool code_page = false;
  // Text: [0, head) is the byte-order mark, the header line and its line
  // end; [head_content, head) that line end. dBase: the header.
  std::size_t head = 0;
  std::size_t head_content = 0;
  // In file order. Between two rows (and between the head and the first
  // row, and after the last) lie blank lines (text) or deleted records
  // (dBase), kept as they are.
  std::vector<Row> rows;
  // Text: the line end the file uses most, the first met on a tie; "\n" in
  // a file without one.
  std::string_view line_end = "\n";
  // dBase: the record length and fields as the header gives them, and where
  // the records end (at the record flagged 0x1A, else after the last whole
  // record): what follows, kept as it is.
  std::size_t record_len = 0;
  std::vector<Field> fields;
  std::size_t records_end = 0;
};

// Splits the bytes of a text table whose cells are code page 874
// (`code_page`) or UTF-8.
TableBytes split_text_table_bytes(std::string bytes, bool code_page);

// Splits the bytes of a dBase table; "<path>: DBF header is not usable" when
// its header is not one the reader takes.
Result<TableBytes, std::string> split_dbf_table_bytes(std::string bytes, std::string_view display_path);

// The raw bytes of each cell of row `r` into `out` (reused): the text
// between the bars of its line, or the bytes of each dBase field.
// Requires: r < source.rows.size().
void source_row_cells(const TableBytes& source, std::size_t r, std::vector<std::string_view>& out);

// A raw cell as the reader gives its text: UTF-8 as it is; code page 874
// decoded (into `scratch`), and a dBase field trimmed of white space.
std::string_view read_source_cell(const TableBytes& source, std::string_view raw, std::string& scratch);

// Reads the table at `path` as read_table_file does (the whole file at
// once), keeping its bytes split by row as the table's `source`, every row
// its own origin. A split that does not give the table's rows (which the
// reader's rules rule out) is refused: "<path>: the rows could not be found
// in the file's bytes".
Result<TableFile, std::string> read_table_for_rewrite(const std::filesystem::path& path, const IngestLimits& limits,
                                                      std::uint64_t budget);

}  // namespace kavrin::ingest
