#include "ingest/table_writer.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "ingest/table_kinds.h"
#include "ingest/unicode_text.h"
#include "platform/cp874.h"
#include "platform/durable_file.h"
#include "platform/utf8.h"

namespace kavrin::ingest {
namespace {

void put_u16(std::string& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void put_u32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The first column whose trimmed name equals `name` ASCII-case-insensitively.
std::optional<std::size_t> find_column(const TableFile& t, std::string_view name) {
  for (std::size_t i = 0; i < t.columns.size(); ++i)
    if (ascii_iequals(trim_white_space(t.columns[i]), name)) return i;
  return std::nullopt;
}

std::string_view cell_at(TableRowView row, std::optional<std::size_t> col) {
  return col ? row.get(*col) : std::string_view();
}

}  // namespace

std::string encode_thai_single_byte(std::string_view text) { return platform::encode_cp874(text); }

Result<std::string, TableWriteError> encode_dbf_table(std::string_view display_path,
                                                      const TableFile& table, int years_since_1900,
                                                      int month, int day) {
  const std::size_t ncols = table.columns.size();
  // Encode every cell first, each row fitted to the column count; a cell too
  // long for a field stops the write before anything is written.
  std::vector<std::string> cells;
  cells.reserve(table.rows.size() * ncols);
  std::vector<std::size_t> widths(ncols, 1);
  for (TableRowView row : table.rows) {
    for (std::size_t c = 0; c < ncols; ++c) {
      std::string enc = c < row.size() ? encode_thai_single_byte(row[c]) : std::string();
      if (enc.size() > kMaxDbfFieldBytes)
        return Err{TableWriteError{
            fmt::format("{}: value in column {} is {} bytes, over the DBF field limit of 254",
                        display_path, table.columns[c], enc.size()),
            std::nullopt}};
      widths[c] = std::max(widths[c], enc.size());
      cells.push_back(std::move(enc));
    }
  }
  std::size_t record_len = 1;
  for (std::size_t w : widths) record_len += w;
  const std::size_t header_len = 32 * ncols + 33;
  // The header and record lengths are 16-bit fields, the record count 32-bit.
  if (header_len > 0xFFFF || record_len > 0xFFFF || table.rows.size() > 0xFFFFFFFFu)
    return Err{TableWriteError{
        fmt::format("{}: table does not fit a DBF file ({} columns, record length {}, {} rows)",
                    display_path, ncols, record_len, table.rows.size()),
        std::nullopt}};

  std::string out(header_len + record_len * table.rows.size() + 1, '\0');
  out[0] = 0x03;
  out[1] = static_cast<char>(std::clamp(years_since_1900, 0, 255));
  out[2] = static_cast<char>(month);
  out[3] = static_cast<char>(day);
  put_u32(out, 4, static_cast<std::uint32_t>(table.rows.size()));
  put_u16(out, 8, static_cast<std::uint32_t>(header_len));
  put_u16(out, 10, static_cast<std::uint32_t>(record_len));
  for (std::size_t c = 0; c < ncols; ++c) {
    std::size_t at = 32 + 32 * c;
    std::string name = encode_thai_single_byte(table.columns[c]);
    name.resize(std::min<std::size_t>(name.size(), 11));
    out.replace(at, name.size(), name);
    out[at + 11] = 'C';
    out[at + 16] = static_cast<char>(widths[c]);
  }
  out[32 + 32 * ncols] = 0x0D;
  std::size_t at = header_len;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    out[at++] = 0x20;
    for (std::size_t c = 0; c < ncols; ++c) {
      const std::string& cell = cells[r * ncols + c];
      out.replace(at, cell.size(), cell);
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at + cell.size()),
                  widths[c] - cell.size(), ' ');
      at += widths[c];
    }
  }
  out[at] = 0x1A;
  return out;
}

std::string encode_text_table(const TableFile& table) {
  std::string out;
  // A table read in the code page goes back in it, line ends and all: its
  // untouched rows are then the hospital's bytes again.
  const bool code_page = table.form.thai_code_page;
  const std::string_view line_end = code_page && table.form.crlf ? "\r\n" : "\n";
  auto put_line = [&](const auto& cells) {
    bool first = true;
    for (std::string_view cell : cells) {
      if (!first) out.push_back('|');
      first = false;
      if (code_page)
        out.append(encode_thai_single_byte(cell));
      else
        out.append(cell);
    }
    out.append(line_end);
  };
  put_line(table.columns);
  for (TableRowView row : table.rows) put_line(row);
  return out;
}

Result<void, TableWriteError> write_table_file(platform::FileSystem& fs,
                                               const std::filesystem::path& path,
                                               const TableFile& table) {
  std::string bytes;
  if (has_extension(path, "dbf")) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    bytes = KAVRIN_TRY(
        encode_dbf_table(platform::display_path(path), table, local.tm_year, local.tm_mon + 1, local.tm_mday));
  } else {
    bytes = encode_text_table(table);
  }
  auto written = platform::write_file_durably(fs, path, bytes);
  if (!written)
    return Err{TableWriteError{fmt::format("writing {}", platform::display_path(path)), written.error()}};
  return {};
}

Result<void, TableWriteError> write_table_file(const std::filesystem::path& path,
                                               const TableFile& table) {
  return write_table_file(platform::real_file_system(), path, table);
}

std::vector<std::size_t> match_rows_by_hn_seq_an(const TableFile& table, std::string_view hn,
                                                 std::string_view seq) {
  std::vector<std::size_t> out;
  auto hn_col = find_column(table, "hn");
  auto seq_col = find_column(table, "seq");
  auto an_col = find_column(table, "an");
  if (!seq_col) return out;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    TableRowView row = table.rows[r];
    if (trim_white_space(cell_at(row, seq_col)) != seq) continue;
    if (trim_white_space(cell_at(row, hn_col)) != hn) continue;
    if (an_col && !trim_white_space(cell_at(row, an_col)).empty()) continue;
    out.push_back(r);
  }
  return out;
}

void remove_table_rows(TableFile& table, const std::vector<std::size_t>& positions) {
  table.rows.remove_rows(positions);
}

}  // namespace kavrin::ingest
