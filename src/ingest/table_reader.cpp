#include "ingest/table_reader.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "ingest/table_kinds.h"
#include "ingest/unicode_text.h"
#include "platform/cp874.h"
#include "storage/protected_file.h"

namespace kavrin::ingest {
namespace {

Err<std::string> fail(std::string_view message) { return Err{std::string(message)}; }

bool is_id_column(std::string_view name) {
  std::string key = upper_case_full(trim_white_space(name));
  return key == "AN" || key == "HN";
}

std::uint64_t cell_limit(const IngestLimits& limits, bool id_column) {
  return id_column ? limits.max_id_cell_bytes : limits.max_cell_bytes;
}

// True when `line` is empty after trimming Unicode white space. Most lines
// start with a visible ASCII character, which settles it at once.
bool is_blank_line(std::string_view line) {
  for (char ch : line) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80) return trim_white_space(line).empty();
    if (b != ' ' && (b < 0x09 || b > 0x0D)) return false;
  }
  return true;
}

std::uint16_t read_u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

// Trims the bytes whose code page 874 character is White_Space (ASCII
// 0x09-0x0D and 0x20, and 0xA0, the no-break space); no other byte of the code
// page decodes to White_Space, so trimming before decoding is exact.
std::string_view trim_cp874(std::string_view s) {
  auto ws = [](char ch) {
    auto b = static_cast<unsigned char>(ch);
    return b == 0x20 || b == 0xA0 || (b >= 0x09 && b <= 0x0D);
  };
  std::size_t b = 0, e = s.size();
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string decode_thai_single_byte(std::string_view bytes) {
  return platform::decode_cp874(bytes);
}

Result<void, std::string> check_cell_length(const IngestLimits& limits,
                                            std::optional<std::string_view> column_name,
                                            std::uint64_t cell_bytes) {
  bool id = column_name && is_id_column(*column_name);
  if (cell_bytes > cell_limit(limits, id)) return fail(kMsgCellTooLong);
  return {};
}

Result<std::string, std::string> read_table_bytes(const std::filesystem::path& path,
                                                  std::uint64_t cap) {
  // Files the archive import left protected in its cache read like plain
  // files; links, folders, FIFOs and devices are refused without blocking.
  auto read = storage::read_protected_file(path, cap);
  if (read) return std::move(read->bytes);
  if (read.error().kind == storage::ProtectedFileError::Kind::InvalidData)
    return fail(kMsgFileTooLarge);
  return Err{fmt::format("อ่าน {} ไม่ได้: {}", path.string(), read.error().message())};
}

Result<TableFile, std::string> parse_text_table(std::string_view raw, const IngestLimits& limits) {
  std::string repaired;
  std::string_view text = raw;
  if (!is_valid_utf8(raw)) {
    repaired = repair_utf8(raw);
    text = repaired;
  }
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.empty()) return fail(kMsgNoHeaderRow);

  TableFile table;
  table.bytes = raw.size();

  // One line: up to the next line feed, without a carriage return before it.
  std::size_t pos = 0;
  auto next_line = [&](std::string_view& line) {
    if (pos >= text.size()) return false;
    const char* start = text.data() + pos;
    const void* lf = std::memchr(start, '\n', text.size() - pos);
    std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data())
                         : text.size();
    line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = lf ? end + 1 : text.size();
    return true;
  };

  std::string_view header;
  next_line(header);
  std::vector<bool> id_columns;
  {
    std::size_t start = 0;
    while (true) {
      std::size_t bar = header.find('|', start);
      std::string_view cell = header.substr(start, bar == std::string_view::npos ? bar : bar - start);
      if (table.columns.size() >= limits.max_table_columns) return fail(kMsgTooManyColumns);
      if (cell.size() > kMaxHeaderNameBytes) return fail(kMsgHeaderNameTooLong);
      table.columns.emplace_back(cell);
      id_columns.push_back(is_id_column(cell));
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
  }
  const std::uint64_t column_count = table.columns.size();

  // Size the store once: the line count bounds the rows, and the cell texts
  // never exceed the remaining bytes. Untouched reserve costs no pages.
  {
    std::uint64_t lines = 0;
    for (const char* at = text.data() + pos; at < text.data() + text.size(); ++lines) {
      const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(text.data() + text.size() - at));
      if (!lf) break;
      at = static_cast<const char*>(lf) + 1;
    }
    lines = std::min<std::uint64_t>(lines + 1, limits.max_table_rows);
    // Every cell but a line's first follows a '|', which bounds the count
    // whatever the header claims.
    const std::uint64_t cells = std::min<std::uint64_t>(
        {lines * column_count, limits.max_table_cells, lines + (text.size() - pos)});
    table.rows.reserve(static_cast<std::size_t>(lines), static_cast<std::size_t>(cells), text.size() - pos);
  }

  std::string_view line;
  while (next_line(line)) {
    if (is_blank_line(line)) continue;
    if (table.rows.size() >= limits.max_table_rows) return fail(kMsgTooManyRows);
    // Only limits lifted far beyond any claim file let a line reach this; its
    // cells are then too long for the table's store.
    if (line.size() > kMaxRowTextBytes) return fail(kMsgCellTooLong);
    // A row's text is the line without its bars: copied in place.
    char* out = table.rows.start_raw_row(line.size());
    std::size_t index = 0;
    std::size_t start = 0;
    while (true) {
      const void* bar_ptr = std::memchr(line.data() + start, '|', line.size() - start);
      std::size_t bar = bar_ptr ? static_cast<std::size_t>(static_cast<const char*>(bar_ptr) - line.data())
                                : line.size();
      std::string_view cell = line.substr(start, bar - start);
      if (index >= limits.max_table_columns) return fail(kMsgTooManyColumns);
      bool id = index < id_columns.size() && id_columns[index];
      if (cell.size() > cell_limit(limits, id)) return fail(kMsgCellTooLong);
      if (!cell.empty()) std::memcpy(out, cell.data(), cell.size());
      out += cell.size();
      table.rows.end_raw_cell(out);
      ++index;
      if (!bar_ptr) break;
      start = bar + 1;
    }
    table.rows.end_raw_row(out);
    table.cells += std::max<std::uint64_t>(index, column_count);
    if (table.cells > limits.max_table_cells) return fail(kMsgTooManyCells);
  }
  return table;
}

Result<TableFile, std::string> parse_dbf_table(std::string_view display_path,
                                               std::string_view bytes,
                                               const IngestLimits& limits) {
  if (bytes.size() < 32)
    return Err{fmt::format("{}: not a DBF (file shorter than its header)", display_path)};
  const std::size_t header_len = read_u16(bytes, 8);
  const std::size_t record_len = read_u16(bytes, 10);
  if (header_len <= 32 || record_len == 0 || bytes.size() < header_len)
    return Err{fmt::format("{}: DBF header is not usable", display_path)};

  struct Field {
    std::size_t start;  // offset within the record
    std::size_t end;    // one past the last byte, cut at the record length
    bool id;
  };
  TableFile table;
  table.bytes = bytes.size();
  std::vector<Field> fields;
  std::size_t running = 1;  // after the flag byte
  for (std::size_t at = 32; at + 32 <= header_len; at += 32) {
    if (static_cast<unsigned char>(bytes[at]) == 0x0D) break;
    if (fields.size() >= limits.max_table_columns) return fail(kMsgTooManyColumns);
    std::string_view raw_name = bytes.substr(at, 11);
    raw_name = raw_name.substr(0, raw_name.find('\0'));
    std::string name = upper_case_full(trim_white_space(decode_thai_single_byte(raw_name)));
    std::size_t length = static_cast<unsigned char>(bytes[at + 16]);
    Field f;
    f.start = std::min(running, record_len);
    f.end = std::min(running + length, record_len);
    f.id = name == "AN" || name == "HN";
    running += length;
    fields.push_back(f);
    table.columns.push_back(std::move(name));
  }
  if (fields.empty()) return Err{fmt::format("{}: DBF declares no fields", display_path)};

  // The record count comes from the file size, never from the header, and
  // both totals are checked before any record is read.
  const std::uint64_t records = (bytes.size() - header_len) / record_len;
  if (records > limits.max_table_rows) return fail(kMsgTooManyRows);
  const std::uint64_t field_count = fields.size();
  if (records != 0 && field_count > limits.max_table_cells / records) return fail(kMsgTooManyCells);
  if (records * field_count > limits.max_table_cells) return fail(kMsgTooManyCells);

  // Size the text buffer once, to a bound: a byte below 0x80 decodes to one
  // byte of UTF-8 and any other byte to at most three. Reserved pages that
  // trimming leaves untouched cost nothing.
  {
    const std::string_view data = bytes.substr(header_len, static_cast<std::size_t>(records * record_len));
    std::uint64_t high = 0;
    for (char ch : data) high += static_cast<unsigned char>(ch) >> 7;
    // Each row is decoded in place into room for its worst case, so the
    // last row may need that much beyond the total.
    table.rows.reserve(static_cast<std::size_t>(records), static_cast<std::size_t>(records * field_count),
                       static_cast<std::size_t>(data.size() + 2 * high) +
                           platform::kMaxCp874Utf8Bytes * record_len);
  }
  for (std::uint64_t r = 0; r < records; ++r) {
    std::string_view record = bytes.substr(header_len + r * record_len, record_len);
    auto flag = static_cast<unsigned char>(record[0]);
    if (flag == '*') continue;
    if (flag == 0x1A) break;
    char* out = table.rows.start_raw_row(platform::kMaxCp874Utf8Bytes * record_len);
    for (const Field& f : fields) {
      char* const cell = out;
      if (f.start < f.end) out = platform::decode_cp874_into(out, trim_cp874(record.substr(f.start, f.end - f.start)));
      if (static_cast<std::size_t>(out - cell) > cell_limit(limits, f.id)) return fail(kMsgCellTooLong);
      table.rows.end_raw_cell(out);
    }
    table.rows.end_raw_row(out);
  }
  table.cells = table.rows.size() * field_count;
  return table;
}

Result<TableFile, std::string> read_table_file(const std::filesystem::path& path,
                                               const IngestLimits& limits,
                                               std::uint64_t budget) {
  const std::uint64_t cap = std::min(limits.max_file_bytes, budget);
  auto bytes = read_table_bytes(path, cap);
  Result<TableFile, std::string> result =
      bytes ? (has_extension(path, "dbf") ? parse_dbf_table(path.string(), *bytes, limits)
                                          : parse_text_table(*bytes, limits))
            : Result<TableFile, std::string>(Err{std::move(bytes).error()});
  if (!result && result.error() == kMsgFileTooLarge && budget < limits.max_file_bytes)
    return fail(kMsgSetTooLarge);
  return result;
}

}  // namespace kavrin::ingest
