#include "ingest/table_writer.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "ingest/internal/checked_sum.h"
#include "ingest/table_bytes.h"
#include "ingest/table_kinds.h"
#include "ingest/unicode_text.h"
#include "platform/cp874.h"
#include "platform/durable_file.h"
#include "platform/utf8.h"

namespace kavrin::ingest {
namespace {

// The first column whose trimmed name equals `name` ASCII-case-insensitively.
std::optional<std::size_t> find_column(const TableFile& t, std::string_view name) {
  for (std::size_t i = 0; i < t.columns.size(); ++i)
    if (ascii_iequals(trim_white_space(t.columns[i]), name)) return i;
  return std::nullopt;
}

std::string_view cell_at(TableRowView row, std::optional<std::size_t> col) {
  return col ? row.get(*col) : std::string_view();
}

// The table as the messages about its cells name it: the file's name.
std::string_view file_name_of(std::string_view display_path) {
  const std::size_t slash = display_path.rfind('/');
  return slash == std::string_view::npos ? display_path : display_path.substr(slash + 1);
}

// The origin of row `r`; rows past the list were added from none.
RowOrigin origin_of(const TableFile& table, std::size_t r) {
  return r < table.origins.size() ? table.origins[r] : RowOrigin{RowOrigin::kNone, true};
}

// What a cell of a rewritten table may not hold.
enum class Unwritable : unsigned char { OutsideCodePage, SplitsRow, WiderThanField };

// The refusal of a cell of row `r` (of the table as written), column `c`,
// naming the table, the row by its AN (by its number when it has none) and
// the column, in English and Thai.
TableWriteError unwritable_cell(std::string_view display_path, const TableFile& table, std::size_t r, std::size_t c,
                                Unwritable why, std::size_t field_width = 0) {
  const std::string_view name = file_name_of(display_path);
  const std::string an(trim_white_space(cell_at(table.rows[r], find_column(table, "an"))));
  const std::string row_en = an.empty() ? fmt::format("row {}", r + 1) : fmt::format("AN {}", an);
  const std::string row_th = an.empty() ? fmt::format("แถว {}", r + 1) : fmt::format("AN {}", an);
  const std::string column_en = c < table.columns.size() ? fmt::format("column {}", trim_white_space(table.columns[c]))
                                                         : fmt::format("cell {}", c + 1);
  const std::string column_th = c < table.columns.size() ? fmt::format("ช่อง {}", trim_white_space(table.columns[c]))
                                                         : fmt::format("ช่องที่ {}", c + 1);
  const std::string_view value = table.rows[r].get(c);
  std::string en, th;
  switch (why) {
    case Unwritable::OutsideCodePage:
      en = fmt::format("\"{}\" cannot be written in TIS-620 (the Thai code page 874)", value);
      th = fmt::format("เขียน \"{}\" เป็นรหัสภาษาไทย TIS-620 ไม่ได้", value);
      break;
    case Unwritable::SplitsRow:
      en = fmt::format("\"{}\" holds a bar or a line break, which would split the row", value);
      th = fmt::format("\"{}\" มีขีดตั้ง (|) หรือการขึ้นบรรทัดใหม่ ซึ่งจะแยกแถว", value);
      break;
    case Unwritable::WiderThanField:
      en = fmt::format("\"{}\" does not fit the field's {} bytes", value, field_width);
      th = fmt::format("\"{}\" ยาวเกินความกว้างของฟิลด์ {} ไบต์", value, field_width);
      break;
  }
  return TableWriteError{fmt::format("{}: {}, {}: {}", name, row_en, column_en, en), std::nullopt,
                         fmt::format("{}: {} {}: {}", name, row_th, column_th, th)};
}

// The cell in code page 874; none when a character has no byte there (an
// undefined byte read as U+FFFD among them) or the text is not UTF-8.
std::optional<std::string> encode_cp874_exactly(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  for (std::size_t i = 0; i < cell.size();) {
    const char32_t c = platform::next_utf8(cell, i);
    const std::uint8_t b = platform::unicode_to_cp874(c);
    if (b == '?' && c != U'?') return std::nullopt;
    out.push_back(static_cast<char>(b));
  }
  return out;
}

bool splits_row(std::string_view cell) { return cell.find_first_of("|\r\n") != std::string_view::npos; }

// Whether every cell of the row reads as the cell of the text source's row
// (the same count of them).
bool reads_as_source(const TableBytes& source, std::size_t from, TableRowView row,
                     std::vector<std::string_view>& raw, std::string& scratch) {
  source_row_cells(source, from, raw);
  if (row.size() != raw.size()) return false;
  for (std::size_t c = 0; c < raw.size(); ++c)
    if (read_source_cell(source, raw[c], scratch) != row.get(c)) return false;
  return true;
}

// The source row a row of the table is written after, when it is one of
// them and comes after the last written (`next` is the first not passed).
std::optional<std::size_t> kept_source_row(const TableFile& table, std::size_t r, std::size_t next) {
  const RowOrigin o = origin_of(table, r);
  if (o.added || o.row == RowOrigin::kNone || o.row < next || o.row >= table.source->rows.size()) return std::nullopt;
  return o.row;
}

// The source row whose bytes the cells of row `r` may keep, if any.
std::optional<std::size_t> cells_source_row(const TableFile& table, std::size_t r) {
  const RowOrigin o = origin_of(table, r);
  if (o.row == RowOrigin::kNone || o.row >= table.source->rows.size()) return std::nullopt;
  return o.row;
}

// [begin, end) of `source.bytes` before source row k: blank lines or
// deleted records, after the head or the row before.
std::pair<std::size_t, std::size_t> gap_before(const TableBytes& source, std::size_t k) {
  return {k == 0 ? source.head : source.rows[k - 1].end, source.rows[k].begin};
}
// After the last row: to the end of the file, or of the dBase records.
std::pair<std::size_t, std::size_t> gap_after_rows(const TableBytes& source) {
  return {source.rows.empty() ? source.head : source.rows.back().end,
          source.dbf ? source.records_end : source.bytes.size()};
}

// Whether the text header's names read as the table's columns.
bool header_reads_as(const TableBytes& source, const TableFile& table, std::string& scratch) {
  std::string_view header = std::string_view(source.bytes).substr(0, source.head_content);
  if (header.starts_with(kUtf8ByteOrderMark)) header.remove_prefix(kUtf8ByteOrderMark.size());
  std::size_t c = 0;
  for (std::size_t start = 0;; ++c) {
    const std::size_t bar = header.find('|', start);
    const std::string_view name = header.substr(start, bar == std::string_view::npos ? bar : bar - start);
    if (c >= table.columns.size() || read_source_cell(source, name, scratch) != table.columns[c]) return false;
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return c + 1 == table.columns.size();
}

// A pipe-delimited table with a source (see the header). Requires: the
// source's header reads as the table's columns.
Result<std::string, TableWriteError> encode_rewritten_text(std::string_view display_path, const TableFile& table) {
  const TableBytes& source = *table.source;
  const std::string_view bytes = source.bytes;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16);
  // The last line written has no line end yet: one is written before
  // anything follows it, and at the end when the file ended in one.
  bool open = false;
  auto put_kept = [&](std::size_t begin, std::size_t end) {
    if (begin == end) return;
    if (open) out.append(source.line_end);
    out.append(bytes.substr(begin, end - begin));
    open = bytes[end - 1] != '\n' && bytes[end - 1] != '\r';
  };
  auto start_line = [&] {
    if (open) out.append(source.line_end);
    open = true;
  };
  std::string scratch;
  std::vector<std::string_view> raw;
  auto put_cell = [&](std::string_view cell, auto&& refuse) -> Result<void, TableWriteError> {
    if (splits_row(cell)) return Err{refuse(Unwritable::SplitsRow)};
    if (!source.code_page) {
      out.append(cell);
      return {};
    }
    const std::optional<std::string> encoded = encode_cp874_exactly(cell);
    if (!encoded) return Err{refuse(Unwritable::OutsideCodePage)};
    out.append(*encoded);
    return {};
  };

  put_kept(0, source.head);
  std::size_t next = 0;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const TableRowView row = table.rows[r];
    if (const std::optional<std::size_t> kept = kept_source_row(table, r, next)) {
      for (; next <= *kept; ++next) put_kept(gap_before(source, next).first, gap_before(source, next).second);
      if (reads_as_source(source, *kept, row, raw, scratch)) {
        put_kept(source.rows[*kept].begin, source.rows[*kept].end);
        continue;
      }
    }
    // A changed or added row: the cells that read as those of its source
    // row keep their bytes.
    const std::optional<std::size_t> from = cells_source_row(table, r);
    if (from) source_row_cells(source, *from, raw);
    start_line();
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) out.push_back('|');
      if (from && c < raw.size() && read_source_cell(source, raw[c], scratch) == row[c]) {
        out.append(raw[c]);
        continue;
      }
      KAVRIN_TRY(put_cell(row[c], [&](Unwritable why) { return unwritable_cell(display_path, table, r, c, why); }));
    }
  }
  for (; next < source.rows.size(); ++next) put_kept(gap_before(source, next).first, gap_before(source, next).second);
  put_kept(gap_after_rows(source).first, gap_after_rows(source).second);
  if (open && !bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) out.append(source.line_end);
  return out;
}

// Fields aligned as dBase aligns them: numbers to the right, the rest to
// the left.
bool right_aligned(char type) { return type == 'N' || type == 'F'; }
// Fields a rewrite may widen: characters and numbers.
bool widens(char type) { return type == 'C' || right_aligned(type); }

void put_field(std::string& out, std::string_view bytes, std::size_t width, char type) {
  const std::size_t pad = width - std::min(width, bytes.size());
  if (right_aligned(type)) out.append(pad, ' ');
  out.append(bytes);
  if (!right_aligned(type)) out.append(pad, ' ');
}

// A dBase table with a source (see the header).
Result<std::string, TableWriteError> encode_rewritten_dbf(std::string_view display_path, const TableFile& table,
                                                          int years_since_1900, int month, int day) {
  const TableBytes& source = *table.source;
  const std::string_view bytes = source.bytes;
  const std::size_t nfields = source.fields.size();
  // First the cells that change, encoded, in row order, and the width
  // each field needs.
  struct Change {
    std::size_t row, field;
    std::string bytes;
  };
  std::vector<Change> changes;
  std::vector<std::size_t> widths(nfields);
  for (std::size_t c = 0; c < nfields; ++c) widths[c] = source.fields[c].size;
  std::string scratch;
  std::vector<std::string_view> raw;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const TableRowView row = table.rows[r];
    const std::optional<std::size_t> from = cells_source_row(table, r);
    if (from) source_row_cells(source, *from, raw);
    for (std::size_t c = 0; c < nfields; ++c) {
      const std::string_view cell = row.get(c);
      if (from && read_source_cell(source, raw[c], scratch) == cell) continue;
      std::optional<std::string> encoded = encode_cp874_exactly(cell);
      if (!encoded) return Err{unwritable_cell(display_path, table, r, c, Unwritable::OutsideCodePage)};
      const TableBytes::Field& f = source.fields[c];
      if (encoded->size() > f.size && !widens(f.type))
        return Err{unwritable_cell(display_path, table, r, c, Unwritable::WiderThanField, f.size)};
      if (encoded->size() > kMaxDbfFieldBytes)
        return Err{TableWriteError{
            fmt::format("{}: value in column {} is {} bytes, over the DBF field limit of 254", display_path,
                        table.columns[c], encoded->size()),
            std::nullopt, {}}};
      widths[c] = std::max(widths[c], encoded->size());
      changes.push_back({r, c, std::move(*encoded)});
    }
  }
  std::size_t record_len = 1;
  bool widened = false;
  for (std::size_t c = 0; c < nfields; ++c) {
    record_len += widths[c];
    widened = widened || widths[c] != source.fields[c].size;
  }
  if (record_len > 0xFFFF)
    return Err{TableWriteError{
        fmt::format("{}: table does not fit a DBF file ({} columns, record length {}, {} rows)", display_path,
                    nfields, record_len, table.rows.size()),
        std::nullopt, {}}};

  std::string out(bytes.substr(0, source.head));
  out.reserve(source.head + record_len * (table.rows.size() + 1) + (bytes.size() - source.records_end));
  out[1] = static_cast<char>(std::clamp(years_since_1900, 0, 255));
  out[2] = static_cast<char>(month);
  out[3] = static_cast<char>(day);
  if (widened) {
    internal::put_le(out, 10, 2, record_len);
    std::size_t start = 1;
    for (std::size_t c = 0; c < nfields; ++c) {
      const TableBytes::Field& f = source.fields[c];
      out[f.descriptor + 16] = static_cast<char>(widths[c]);
      // FoxPro keeps each field's offset in the record here; dBase III zeros.
      if (internal::read_le(out, f.descriptor + 12, 4) != 0) internal::put_le(out, f.descriptor + 12, 4, start);
      start += widths[c];
    }
  }
  std::uint64_t records = 0;
  // A record of the file as it is; its fields widened where they are.
  auto put_record = [&](std::size_t at) {
    ++records;
    if (!widened) {
      out.append(bytes.substr(at, source.record_len));
      return;
    }
    out.push_back(bytes[at]);
    for (std::size_t c = 0; c < nfields; ++c) {
      const TableBytes::Field& f = source.fields[c];
      put_field(out, bytes.substr(at + f.start, f.size), widths[c], f.type);
    }
  };
  auto put_records = [&](std::pair<std::size_t, std::size_t> span) {
    for (std::size_t at = span.first; at + source.record_len <= span.second; at += source.record_len) put_record(at);
  };
  std::size_t next = 0;
  std::size_t change = 0;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const bool changed = change < changes.size() && changes[change].row == r;
    if (const std::optional<std::size_t> kept = kept_source_row(table, r, next)) {
      for (; next <= *kept; ++next) put_records(gap_before(source, next));
      if (!changed) {
        put_record(source.rows[*kept].begin);
        continue;
      }
    }
    const std::optional<std::size_t> from = cells_source_row(table, r);
    const RowOrigin o = origin_of(table, r);
    ++records;
    // An added row is live whatever the flag of the record it was made from.
    out.push_back(from && !o.added ? bytes[source.rows[*from].begin] : ' ');
    for (std::size_t c = 0; c < nfields; ++c) {
      const TableBytes::Field& f = source.fields[c];
      if (change < changes.size() && changes[change].row == r && changes[change].field == c) {
        put_field(out, changes[change++].bytes, widths[c], f.type);
      } else {
        // Unchanged, so read as the source row's (a row made from none
        // changes every cell).
        put_field(out, bytes.substr(source.rows[*from].begin + f.start, f.size), widths[c], f.type);
      }
    }
  }
  for (; next < source.rows.size(); ++next) put_records(gap_before(source, next));
  put_records(gap_after_rows(source));
  out.append(bytes.substr(source.records_end));
  internal::put_le(out, 4, 4, static_cast<std::uint32_t>(std::min<std::uint64_t>(records, 0xFFFFFFFFu)));
  return out;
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
            std::nullopt, {}}};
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
        std::nullopt, {}}};

  std::string out(header_len + record_len * table.rows.size() + 1, '\0');
  out[0] = 0x03;
  out[1] = static_cast<char>(std::clamp(years_since_1900, 0, 255));
  out[2] = static_cast<char>(month);
  out[3] = static_cast<char>(day);
  internal::put_le(out, 4, 4, static_cast<std::uint32_t>(table.rows.size()));
  internal::put_le(out, 8, 2, header_len);
  internal::put_le(out, 10, 2, record_len);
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
  // A table read in the code page goes back in it, line ends and all.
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

Result<std::string, TableWriteError> encode_rewritten_table(std::string_view display_path, const TableFile& table,
                                                            int years_since_1900, int month, int day) {
  return table.source->dbf ? encode_rewritten_dbf(display_path, table, years_since_1900, month, day)
                           : encode_rewritten_text(display_path, table);
}

Result<std::string, TableWriteError> encode_table_file(const std::filesystem::path& path, const TableFile& table) {
  const std::string shown = platform::display_path(path);
  const bool dbf = has_extension(path, "dbf");
  std::string scratch;
  // A table whose columns are no longer the file's is written as a new one.
  const bool from_source = table.source && table.source->dbf == dbf &&
                           (dbf ? table.columns.size() == table.source->fields.size()
                                : header_reads_as(*table.source, table, scratch));
  if (!dbf && !from_source) return encode_text_table(table);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (from_source) return encode_rewritten_table(shown, table, local.tm_year, local.tm_mon + 1, local.tm_mday);
  return encode_dbf_table(shown, table, local.tm_year, local.tm_mon + 1, local.tm_mday);
}

Result<void, TableWriteError> write_table_bytes(platform::FileSystem& fs, const std::filesystem::path& path,
                                                std::string_view bytes) {
  auto written = platform::write_file_durably(fs, path, bytes);
  if (!written)
    return Err{TableWriteError{fmt::format("writing {}", platform::display_path(path)), written.error(), {}}};
  return {};
}

Result<void, TableWriteError> write_table_file(platform::FileSystem& fs,
                                               const std::filesystem::path& path,
                                               const TableFile& table) {
  const std::string bytes = KAVRIN_TRY(encode_table_file(path, table));
  return write_table_bytes(fs, path, bytes);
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
  if (table.source) {
    // Rows appended since the read come from none; the origins of the rows
    // that stay keep their order.
    table.origins.resize(table.rows.size(), RowOrigin{RowOrigin::kNone, true});
    std::vector<bool> removed(table.origins.size(), false);
    for (std::size_t p : positions)
      if (p < removed.size()) removed[p] = true;
    std::size_t kept = 0;
    for (std::size_t r = 0; r < table.origins.size(); ++r)
      if (!removed[r]) table.origins[kept++] = table.origins[r];
    table.origins.resize(kept);
  }
  table.rows.remove_rows(positions);
}

}  // namespace kavrin::ingest
