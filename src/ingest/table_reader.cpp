#include "ingest/table_reader.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ingest/internal/parallel.h"
#include "ingest/table_kinds.h"
#include "ingest/unicode_text.h"
#include "platform/cp874.h"
#include "platform/utf8.h"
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
  // dBase pads text fields with blanks: drop them eight at a time first.
  constexpr std::uint64_t kBlanks = 0x2020202020202020ull;
  while (e - b >= 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + e - 8, 8);
    if (word != kBlanks) break;
    e -= 8;
  }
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

std::string not_regular_file_message(const std::filesystem::path& path) {
  return fmt::format("{} is not a regular file", platform::display_path(path));
}

Result<std::string, std::string> read_table_bytes(const std::filesystem::path& path,
                                                  std::uint64_t cap) {
  // Files the archive import left protected in its cache read like plain
  // files; links, folders, FIFOs and devices are refused without blocking.
  auto read = storage::read_protected_file(path, cap);
  if (read) return std::move(read->bytes);
  if (read.error().not_regular_file) return Err{not_regular_file_message(path)};
  if (read.error().kind == storage::ProtectedFileError::Kind::InvalidData)
    return fail(kMsgFileTooLarge);
  return Err{fmt::format("อ่าน {} ไม่ได้: {}", platform::display_path(path), read.error().message())};
}

namespace {

// How many parts a body of `bytes` is split into for `options`.
std::size_t part_count(const ReadOptions& options, std::size_t bytes) {
  const std::size_t by_size = bytes / std::max<std::size_t>(options.min_part_bytes, 1);
  return std::max<std::size_t>(1, std::min<std::size_t>(internal::thread_count(options.threads), by_size));
}

// Runs `work(part)` for every part, each on its own thread (part 0 on the
// calling one). `work` must not throw.
template <class Work>
void run_parts(std::size_t parts, Work&& work) {
  // `parts` never exceeds the thread count it was derived from.
  internal::run_indexed(parts, static_cast<unsigned>(parts), work);
}

// run_parts as a callable object, for TableRows::assign_parts.
constexpr auto run_all = [](std::size_t parts, auto&& work) { run_parts(parts, work); };

// The header of a pipe-delimited table: its column names, and which of them
// are AN or HN (whose cells have the shorter limit).
struct TextHeader {
  std::vector<std::string> columns;
  std::vector<bool> id_columns;
};

Result<TextHeader, std::string> parse_text_header(std::string_view header, const IngestLimits& limits) {
  TextHeader out;
  std::size_t start = 0;
  while (true) {
    std::size_t bar = header.find('|', start);
    std::string_view cell = header.substr(start, bar == std::string_view::npos ? bar : bar - start);
    if (out.columns.size() >= limits.max_table_columns) return fail(kMsgTooManyColumns);
    if (cell.size() > kMaxHeaderNameBytes) return fail(kMsgHeaderNameTooLong);
    out.columns.emplace_back(cell);
    out.id_columns.push_back(is_id_column(cell));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return out;
}

// Splits `text` at its first line feed: the line (without a carriage return
// before the feed) and what follows the feed.
std::pair<std::string_view, std::string_view> first_line(std::string_view text) {
  const std::size_t lf = text.find('\n');
  std::string_view line = text.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return {line, lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1)};
}

// Parses the lines of `body` (the text after the header row) into `rows`,
// counting rows and cells from zero; gives the cells counted.
Result<std::uint64_t, std::string> parse_text_lines(std::string_view body, const TextHeader& header,
                                                    const IngestLimits& limits, TableRows& rows) {
  const std::uint64_t column_count = header.columns.size();
  // Size the store once: the line count bounds the rows, and the cell texts
  // never exceed the bytes. Untouched reserve costs no pages.
  {
    std::uint64_t lines = 0;
    for (const char* at = body.data(); at < body.data() + body.size(); ++lines) {
      const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(body.data() + body.size() - at));
      if (!lf) break;
      at = static_cast<const char*>(lf) + 1;
    }
    lines = std::min<std::uint64_t>(lines + 1, limits.max_table_rows);
    // Every cell but a line's first follows a '|', which bounds the count
    // whatever the header claims.
    const std::uint64_t cells =
        std::min<std::uint64_t>({lines * column_count, limits.max_table_cells, lines + body.size()});
    rows.reserve(static_cast<std::size_t>(lines), static_cast<std::size_t>(cells), body.size());
  }

  std::uint64_t cell_total = 0;
  std::size_t pos = 0;
  while (pos < body.size()) {
    // One line: up to the next line feed, without a carriage return before it.
    const void* lf = std::memchr(body.data() + pos, '\n', body.size() - pos);
    const std::size_t end =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - body.data()) : body.size();
    std::string_view line = body.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = lf ? end + 1 : body.size();

    if (is_blank_line(line)) continue;
    if (rows.size() >= limits.max_table_rows) return fail(kMsgTooManyRows);
    // Only limits lifted far beyond any claim file let a line reach this; its
    // cells are then too long for the table's store.
    if (line.size() > kMaxRowTextBytes) return fail(kMsgCellTooLong);
    // A row's text is the line without its bars: copied in place.
    char* out = rows.start_raw_row(line.size());
    std::size_t index = 0;
    std::size_t start = 0;
    while (true) {
      const void* bar_ptr = std::memchr(line.data() + start, '|', line.size() - start);
      std::size_t bar = bar_ptr ? static_cast<std::size_t>(static_cast<const char*>(bar_ptr) - line.data())
                                : line.size();
      std::string_view cell = line.substr(start, bar - start);
      if (index >= limits.max_table_columns) return fail(kMsgTooManyColumns);
      bool id = index < header.id_columns.size() && header.id_columns[index];
      if (cell.size() > cell_limit(limits, id)) return fail(kMsgCellTooLong);
      if (!cell.empty()) std::memcpy(out, cell.data(), cell.size());
      out += cell.size();
      rows.end_raw_cell(out);
      ++index;
      if (!bar_ptr) break;
      start = bar + 1;
    }
    rows.end_raw_row(out);
    cell_total += std::max<std::uint64_t>(index, column_count);
    if (cell_total > limits.max_table_cells) return fail(kMsgTooManyCells);
  }
  return cell_total;
}

Result<TableFile, std::string> parse_text_whole(std::string_view raw, const IngestLimits& limits) {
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
  const auto [header_line, body] = first_line(text);
  TextHeader header = KAVRIN_TRY(parse_text_header(header_line, limits));
  table.cells = KAVRIN_TRY(parse_text_lines(body, header, limits, table.rows));
  table.columns = std::move(header.columns);
  return table;
}

// The same table as parse_text_whole, its lines parsed in `parts` parts on
// as many threads; none when the text is not valid UTF-8 or any part fails
// or the parts together break a table limit: the whole-text parse then gives
// the exact first error (or the repaired text).
std::optional<TableFile> parse_text_in_parts(std::string_view raw, const IngestLimits& limits,
                                             std::size_t parts) {
  std::string_view text = raw;
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.empty()) return std::nullopt;
  const auto [header_line, body] = first_line(text);
  if (!is_valid_utf8(text.substr(0, static_cast<std::size_t>(body.data() - text.data())))) return std::nullopt;
  auto header = parse_text_header(header_line, limits);
  if (!header) return std::nullopt;

  // Parts end after a line feed, so no UTF-8 sequence or line is split.
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  for (std::size_t p = 1; p <= parts && at < body.size(); ++p) {
    std::size_t end = p == parts ? body.size() : std::max(at, body.size() * p / parts);
    if (end < body.size()) {
      const std::size_t lf = body.find('\n', end);
      end = lf == std::string_view::npos ? body.size() : lf + 1;
    }
    pieces.push_back(body.substr(at, end - at));
    at = end;
  }
  std::vector<TableRows> rows(pieces.size());
  std::vector<std::uint64_t> cells(pieces.size(), 0);
  std::vector<char> ok(pieces.size(), 0);
  run_parts(pieces.size(), [&](std::size_t p) {
    try {
      if (!is_valid_utf8(pieces[p])) return;
      auto counted = parse_text_lines(pieces[p], *header, limits, rows[p]);
      if (!counted) return;
      cells[p] = *counted;
      ok[p] = 1;
    } catch (...) {
      // Left as failed: the whole-text parse meets the same condition.
    }
  });

  std::uint64_t row_total = 0, cell_total = 0;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (!ok[p]) return std::nullopt;
    row_total += rows[p].size();
    cell_total += cells[p];
  }
  if (row_total > limits.max_table_rows || cell_total > limits.max_table_cells) return std::nullopt;

  TableFile table;
  table.bytes = raw.size();
  table.columns = std::move(header->columns);
  table.cells = cell_total;
  table.rows.assign_parts(rows, run_all);
  return table;
}

// Where each dBase field lies in a record.
struct DbfField {
  std::size_t start;  // offset within the record
  std::size_t end;    // one past the last byte, cut at the record length
  bool id;
};

// Decodes records [first, last) of the data after the header into `rows`.
// Stops at an end-of-file marker (setting `ended`); false when a cell is
// too long.
bool decode_dbf_records(std::string_view data, std::size_t record_len, const std::vector<DbfField>& fields,
                        std::uint64_t first, std::uint64_t last, const IngestLimits& limits,
                        TableRows& rows, bool& ended) {
  // Size the text buffer once, to a bound: a byte below 0x80 decodes to one
  // byte of UTF-8 and any other byte to at most three. Each row is decoded
  // in place into room for its worst case, so the last row may need that
  // much beyond the total. Reserved pages left untouched cost nothing.
  {
    const std::string_view part = data.substr(static_cast<std::size_t>(first * record_len),
                                              static_cast<std::size_t>((last - first) * record_len));
    std::uint64_t high = 0;
    for (char ch : part) high += static_cast<unsigned char>(ch) >> 7;
    rows.reserve(static_cast<std::size_t>(last - first), static_cast<std::size_t>((last - first) * fields.size()),
                 static_cast<std::size_t>(part.size() + 2 * high) + platform::kMaxCp874Utf8Bytes * record_len);
  }
  for (std::uint64_t r = first; r < last; ++r) {
    std::string_view record = data.substr(static_cast<std::size_t>(r * record_len), record_len);
    auto flag = static_cast<unsigned char>(record[0]);
    if (flag == '*') continue;
    if (flag == 0x1A) {
      ended = true;
      return true;
    }
    char* out = rows.start_raw_row(platform::kMaxCp874Utf8Bytes * record_len);
    for (const DbfField& f : fields) {
      char* const cell = out;
      if (f.start < f.end) out = platform::decode_cp874_into(out, trim_cp874(record.substr(f.start, f.end - f.start)));
      if (static_cast<std::size_t>(out - cell) > cell_limit(limits, f.id)) return false;
      rows.end_raw_cell(out);
    }
    rows.end_raw_row(out);
  }
  return true;
}

}  // namespace

Result<TableFile, std::string> parse_text_table(std::string_view bytes, const IngestLimits& limits,
                                                const ReadOptions& options) {
  if (const std::size_t parts = part_count(options, bytes.size()); parts > 1)
    if (auto table = parse_text_in_parts(bytes, limits, parts)) return std::move(*table);
  return parse_text_whole(bytes, limits);
}

Result<TableFile, std::string> parse_dbf_table(std::string_view display_path,
                                               std::string_view bytes,
                                               const IngestLimits& limits,
                                               const ReadOptions& options) {
  if (bytes.size() < 32)
    return Err{fmt::format("{}: not a DBF (file shorter than its header)", display_path)};
  const std::size_t header_len = read_u16(bytes, 8);
  const std::size_t record_len = read_u16(bytes, 10);
  if (header_len <= 32 || record_len == 0 || bytes.size() < header_len)
    return Err{fmt::format("{}: DBF header is not usable", display_path)};

  TableFile table;
  table.bytes = bytes.size();
  std::vector<DbfField> fields;
  std::size_t running = 1;  // after the flag byte
  for (std::size_t at = 32; at + 32 <= header_len; at += 32) {
    if (static_cast<unsigned char>(bytes[at]) == 0x0D) break;
    if (fields.size() >= limits.max_table_columns) return fail(kMsgTooManyColumns);
    std::string_view raw_name = bytes.substr(at, 11);
    raw_name = raw_name.substr(0, raw_name.find('\0'));
    std::string name = upper_case_full(trim_white_space(decode_thai_single_byte(raw_name)));
    std::size_t length = static_cast<unsigned char>(bytes[at + 16]);
    DbfField f;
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

  const std::string_view data = bytes.substr(header_len, static_cast<std::size_t>(records * record_len));
  // Records are decoded in parts on as many threads and joined in order;
  // as when reading straight through, an end-of-file marker ends the table
  // and a too-long cell after it is never seen. A part that throws (out of
  // memory) sends the whole table through the one-thread path, which then
  // meets the same condition where the caller can see it.
  const std::size_t parts = part_count(options, data.size());
  std::vector<TableRows> rows(parts);
  std::vector<char> ok(parts, 0), ended(parts, 0), threw(parts, 0);
  if (parts > 1) {
    run_parts(parts, [&](std::size_t p) {
      try {
        bool end = false;
        ok[p] = decode_dbf_records(data, record_len, fields, records * p / parts, records * (p + 1) / parts,
                                   limits, rows[p], end);
        ended[p] = end;
      } catch (...) {
        threw[p] = 1;
      }
    });
  }
  if (parts <= 1 || std::find(threw.begin(), threw.end(), 1) != threw.end()) {
    bool end = false;
    if (!decode_dbf_records(data, record_len, fields, 0, records, limits, table.rows, end))
      return fail(kMsgCellTooLong);
  } else {
    std::size_t used = 0;
    while (used < parts) {
      if (!ok[used]) return fail(kMsgCellTooLong);
      if (ended[used++]) break;
    }
    table.rows.assign_parts(std::span<const TableRows>(rows.data(), used), run_all);
  }
  table.cells = table.rows.size() * field_count;
  return table;
}

Result<TableFile, std::string> read_table_file(const std::filesystem::path& path,
                                               const IngestLimits& limits,
                                               std::uint64_t budget,
                                               const ReadOptions& options) {
  const std::uint64_t cap = std::min(limits.max_file_bytes, budget);
  auto bytes = read_table_bytes(path, cap);
  Result<TableFile, std::string> result =
      bytes ? (has_extension(path, "dbf") ? parse_dbf_table(platform::display_path(path), *bytes, limits, options)
                                          : parse_text_table(*bytes, limits, options))
            : Result<TableFile, std::string>(Err{std::move(bytes).error()});
  if (!result && result.error() == kMsgFileTooLarge && budget < limits.max_file_bytes)
    return fail(kMsgSetTooLarge);
  return result;
}

}  // namespace kavrin::ingest
