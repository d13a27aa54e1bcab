// Writing a claim table back to disk: dBase III in code page 874 when the
// file name's extension is "dbf" (any letter case), else pipe-delimited text,
// UTF-8 unless the table was read in code page 874 (TableFile::form). The
// file is replaced durably: a reader sees the old table or the complete new
// one, never a partly written file.
//
// A table read for a rewrite (TableFile::source) is written from the file's
// own bytes: a row left alone (its cells what the file's row reads as) is
// written as the bytes it was read from, line end included; the header, a
// byte-order mark, blank lines, deleted dBase records and what follows the
// last row are kept. A changed row keeps the bytes of every cell it did not
// change; a changed cell, and every cell of a row made from none, is written
// in the table's encoding, and one the table cannot hold (a character code
// page 874 has no byte for, a bar or a line break in a text table) refuses
// the write naming the table, the row's AN and the column. A changed text
// row and an added one end with the line end the file uses most, except a
// last line that had none and stays last; a dBase cell is aligned in its
// field as the field's type has it (numbers to the right), and a field too
// narrow for a new value is widened in every record.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/table_file.h"
#include "platform/file_system.h"
#include "platform/fs_error.h"
#include "platform/result.h"

namespace kavrin::ingest {

struct TableWriteError {
  // "writing <path>" for a file-system failure (see `cause`); otherwise the
  // reason the table cannot be written.
  std::string text;
  std::optional<platform::FsError> cause;
  // The reason in Thai, for a value the table cannot hold; empty: `text`
  // serves both languages.
  std::string thai;
};

// Longest encoded cell a dBase character field holds.
inline constexpr std::size_t kMaxDbfFieldBytes = 254;

// Writes `table.columns` and `table.rows` to `path` (bytes and cells are not
// used). Nothing is written when a cell cannot be written: a dBase cell over
// 254 bytes, a table beyond the dBase header's lengths, a value a table
// written from its source cannot hold. On a file-system failure the old file
// stays.
Result<void, TableWriteError> write_table_file(const std::filesystem::path& path,
                                               const TableFile& table);
// The same through a file-system seam (tests fail its steps).
Result<void, TableWriteError> write_table_file(platform::FileSystem& fs,
                                               const std::filesystem::path& path,
                                               const TableFile& table);

// The bytes write_table_file writes at `path` (a dBase file stamped with
// today's local date), and writing them: encoding every table first lets a
// caller refuse before any file is replaced. A table with a source is
// written back from it, unless its columns are no longer the file's; any
// other as a new file.
Result<std::string, TableWriteError> encode_table_file(const std::filesystem::path& path, const TableFile& table);
Result<void, TableWriteError> write_table_bytes(platform::FileSystem& fs, const std::filesystem::path& path,
                                                std::string_view bytes);

// The bytes of a new dBase file (the table's source, if any, not used),
// stamped with the given date (year since 1900 capped at 255, month, day).
Result<std::string, TableWriteError> encode_dbf_table(std::string_view display_path,
                                                      const TableFile& table, int years_since_1900,
                                                      int month, int day);

// The bytes of a new pipe-delimited text table (the table's source, if any,
// not used): UTF-8 lines ending in LF, or, for a table whose form says code
// page 874, the code page's bytes with the table's own line end.
std::string encode_text_table(const TableFile& table);

// The bytes of a table written back from its source (see above); a dBase
// file is stamped with the given date. Requires: table.source, whose header
// or fields are the table's columns.
Result<std::string, TableWriteError> encode_rewritten_table(std::string_view display_path, const TableFile& table,
                                                            int years_since_1900, int month, int day);

// UTF-8 text to code page 874, one byte per character; characters outside
// the code page become "?". Never fails.
std::string encode_thai_single_byte(std::string_view text);

// Positions (ascending) of the rows of the visit `hn`/`seq` that carry no AN:
// SEQ and HN cells equal the given texts after trimming, and the AN cell, when
// the table has an AN column, is missing or blank. No SEQ column: no rows.
std::vector<std::size_t> match_rows_by_hn_seq_an(const TableFile& table, std::string_view hn,
                                                 std::string_view seq);

// Removes the rows at the listed positions; positions beyond the table and
// repeats have no effect, the other rows keep their order (and their
// origins, for a table with a source).
void remove_table_rows(TableFile& table, const std::vector<std::size_t>& positions);

}  // namespace kavrin::ingest
