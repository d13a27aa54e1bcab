// Writing a claim table back to disk: dBase III in code page 874 when the
// file name's extension is "dbf" (any letter case), else pipe-delimited text,
// UTF-8 unless the table was read in code page 874 (TableFile::form). The file is replaced durably: a reader sees the old table or the
// complete new one, never a partly written file.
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
  // reason the table cannot be written as dBase.
  std::string text;
  std::optional<platform::FsError> cause;
};

// Longest encoded cell a dBase character field holds.
inline constexpr std::size_t kMaxDbfFieldBytes = 254;

// Writes `table.columns` and `table.rows` to `path` (bytes and cells are not
// used). Nothing is written when a dBase cell is too long or the table does
// not fit the dBase header; on a file-system failure the old file stays.
Result<void, TableWriteError> write_table_file(const std::filesystem::path& path,
                                               const TableFile& table);
// The same through a file-system seam (tests fail its steps).
Result<void, TableWriteError> write_table_file(platform::FileSystem& fs,
                                               const std::filesystem::path& path,
                                               const TableFile& table);

// The bytes write_table_file would write for a dBase file, stamped with the
// given date (year since 1900 capped at 255, month, day).
Result<std::string, TableWriteError> encode_dbf_table(std::string_view display_path,
                                                      const TableFile& table, int years_since_1900,
                                                      int month, int day);

// The bytes of a pipe-delimited text table: UTF-8 lines ending in LF, or,
// for a table whose form says code page 874, the code page's bytes with the
// table's own line end.
std::string encode_text_table(const TableFile& table);

// UTF-8 text to code page 874, one byte per character; characters outside
// the code page become "?". Never fails.
std::string encode_thai_single_byte(std::string_view text);

// Positions (ascending) of the rows of the visit `hn`/`seq` that carry no AN:
// SEQ and HN cells equal the given texts after trimming, and the AN cell, when
// the table has an AN column, is missing or blank. No SEQ column: no rows.
std::vector<std::size_t> match_rows_by_hn_seq_an(const TableFile& table, std::string_view hn,
                                                 std::string_view seq);

// Removes the rows at the listed positions; positions beyond the table and
// repeats have no effect, the other rows keep their order.
void remove_table_rows(TableFile& table, const std::vector<std::size_t>& positions);

}  // namespace kavrin::ingest
