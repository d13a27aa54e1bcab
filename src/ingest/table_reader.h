// Reading one claim table file: dBase files ("dbf", text in code page 874)
// and pipe-delimited text files (any other extension): UTF-8, or, when the
// bytes are not UTF-8, code page 874 (TableFile::form says which), with LF,
// CR LF or a lone CR ending a line. Every count and size is checked against
// the IngestLimits while reading. A failure is one message for the whole
// file; nothing of a partly read table is returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ingest/ingest_limits.h"
#include "ingest/table_file.h"
#include "platform/result.h"

namespace kavrin::ingest {

namespace internal {
class WorkShare;
}

// How a table is parsed. A large table may be split into parts parsed on
// several threads, and a file is read a window at a time; the result (table
// or message) is the same whatever the split and the window.
struct ReadOptions {
  // Threads one table may use; 0 means one per processor the process may run on.
  unsigned threads = 1;
  // No part is smaller than this many bytes of records or lines.
  std::size_t min_part_bytes = std::size_t{4} << 20;
  // Bytes of a file read at a time (a line longer than this is read whole).
  std::size_t window_bytes = std::size_t{512} << 10;
  // The threads of a set read whose free ones take this table's parts, in
  // place of threads of its own; must outlive the read.
  internal::WorkShare* share = nullptr;
};

// Reads the table at `path`. `budget` is the room the caller's set has left;
// the byte cap is the smaller of `limits.max_file_bytes` and `budget`. A
// plain file is parsed as it is read, a window at a time; a protected file
// of the unzip cache, and a file that changes while it is read, are read
// whole first. Either way the result is that of parsing the file's bytes.
Result<TableFile, std::string> read_table_file(const std::filesystem::path& path,
                                               const IngestLimits& limits,
                                               std::uint64_t budget,
                                               const ReadOptions& options = {});

// The content bytes of the file at `path` (unprotected when the file is a
// protected file of the unzip cache), at most `cap` bytes. Content over the
// cap or protected content that cannot be read back gives kMsgFileTooLarge;
// anything but a regular file (folder, link, FIFO, device, socket)
// not_regular_file_message; an open or read failure "อ่าน <path> ไม่ได้:
// <reason>". Paths appear as displayed text (display_path).
Result<std::string, std::string> read_table_bytes(const std::filesystem::path& path,
                                                  std::uint64_t cap);

// Parses dBase bytes already read; `display_path` names the file in the
// header messages. `bytes.size()` is the content size. A header whose record
// length is not 1 (the flag byte) plus the field lengths, or whose field
// descriptors run past the header length, is "<path>: DBF header is not
// usable": its records would be read at the wrong offsets. One whose header
// declares more records than the file holds is cut short and refused with
// dbf_shortfall's message (table_checks.h).
Result<TableFile, std::string> parse_dbf_table(std::string_view display_path,
                                               std::string_view bytes,
                                               const IngestLimits& limits,
                                               const ReadOptions& options = {});

// Parses pipe-delimited text bytes already read: as UTF-8 when they are
// valid UTF-8, else as code page 874 (a leading UTF-8 byte-order mark then
// dropped), lone carriage returns ending lines.
Result<TableFile, std::string> parse_text_table(std::string_view bytes,
                                                const IngestLimits& limits,
                                                const ReadOptions& options = {});

// Nothing, or kMsgCellTooLong when a cell of `cell_bytes` UTF-8 bytes is too
// long for its column (`max_id_cell_bytes` for AN and HN columns, else
// `max_cell_bytes`; no name counts as an ordinary column).
Result<void, std::string> check_cell_length(const IngestLimits& limits,
                                            std::optional<std::string_view> column_name,
                                            std::uint64_t cell_bytes);

// "<path> is not a regular file" (the path as displayed text): a folder,
// FIFO, device, socket or link where a table or an archive is expected.
std::string not_regular_file_message(const std::filesystem::path& path);

// Code page 874 bytes to UTF-8, one character per byte; never fails.
std::string decode_thai_single_byte(std::string_view bytes);

}  // namespace kavrin::ingest
