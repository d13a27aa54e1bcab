/*
 * Finds where the rows of a text or dBase table lie in its raw bytes and cuts their cells from
 * there on request. read_table_for_rewrite parses the bytes first, then hands them to one of the
 * two splitters and pairs parsed and split rows by index, so both must find the same rows. Rows
 * are kept as offsets into the owned bytes, which stay right when the result is moved.
 */
#include "ingest/table_bytes.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "ingest/internal/checked_sum.h"
#include "ingest/table_kinds.h"
#include "ingest/table_reader.h"
#include "ingest/unicode_text.h"
#include "platform/cp874.h"
#include "platform/utf8.h"

namespace kavrin::ingest {
namespace {

// Whether a line (without its line end) is blank as the reader decides:
// empty once its text is trimmed of Unicode white space. Most lines start
// with a visible ASCII character, which settles it at once.
bool is_blank(std::string_view line, bool code_page, std::string& scratch) {
  if (line.empty()) return true;
  const auto first = static_cast<unsigned char>(line.front());
  // Other first bytes need the full check: a space, a control character, or one from 0x80 up, such
  // as the code page's no-break space 0xA0.
  if (first > ' ' && first < 0x80) return false;
  if (!code_page) return trim_white_space(line).empty();
  scratch.clear();
  platform::append_decoded_cp874(scratch, line);
  return trim_white_space(scratch).empty();
}

}  // namespace

TableBytes split_text_table_bytes(std::string bytes, bool code_page) {
  TableBytes out;
  out.bytes = std::move(bytes);
  out.code_page = code_page;
  const std::string_view b = out.bytes;
  // How often each line end is met, and where first, for the one used most.
  struct Count {
    std::string_view text;
    std::size_t count = 0;
    std::size_t first = 0;
  };
  // These texts are literals, so line_end, which views one of them, outlives this array.
  std::array<Count, 3> ends{{{"\n"}, {"\r\n"}, {"\r"}}};
  std::string scratch;
  std::size_t at = b.starts_with(kUtf8ByteOrderMark) ? kUtf8ByteOrderMark.size() : 0;
  // The first line is the header even when blank. For "AN\r\n1|2\r\n\r\n3", head_content is 2,
  // head is 4, the rows are {4, 7, 9} and {11, 12, 12}, and the blank line at 9 is passed over.
  for (bool header = true;; header = false) {
    const std::size_t found = b.find_first_of("\r\n", at);
    const std::size_t content_end = found == std::string_view::npos ? b.size() : found;
    std::size_t next = content_end;
    if (found != std::string_view::npos) {
      // CR LF must be taken as one line end, or its LF would count as another; a CR that is the
      // last byte is a lone one.
      const std::size_t kind = b[found] == '\n' ? 0 : (found + 1 < b.size() && b[found + 1] == '\n' ? 1 : 2);
      if (ends[kind].count++ == 0) ends[kind].first = found;
      next = found + ends[kind].text.size();
    }
    if (header) {
      out.head_content = content_end;
      out.head = next;
    } else if (!is_blank(b.substr(at, content_end - at), code_page, scratch)) {
      out.rows.push_back({at, content_end, next});
    }
    at = next;
    if (at >= b.size()) break;
  }
  const Count* most = nullptr;
  for (const Count& c : ends)
    if (c.count > 0 && (most == nullptr || c.count > most->count || (c.count == most->count && c.first < most->first)))
      most = &c;
  if (most != nullptr) out.line_end = most->text;
  return out;
}

Result<TableBytes, std::string> split_dbf_table_bytes(std::string bytes, std::string_view display_path) {
  TableBytes out;
  out.bytes = std::move(bytes);
  out.dbf = true;
  out.code_page = true;
  const std::string_view b = out.bytes;
  const auto unusable = [&] { return Err{fmt::format("{}: DBF header is not usable", display_path)}; };
  if (b.size() < 32) return unusable();
  out.head = out.head_content = internal::read_le(b, 8, 2);
  out.record_len = internal::read_le(b, 10, 2);
  // The descriptor loop reads up to head and the record count divides by record_len, so both are
  // checked first.
  if (out.head <= 32 || out.record_len == 0 || b.size() < out.head) return unusable();
  std::size_t running = 1;  // after the flag byte
  std::size_t at = 32;
  for (; at + 32 <= out.head && static_cast<unsigned char>(b[at]) != 0x0D; at += 32) {
    const std::size_t width = static_cast<unsigned char>(b[at + 16]);
    out.fields.push_back({running, width, at, b[at + 11]});
    running += width;
  }
  const bool cut = at < out.head && static_cast<unsigned char>(b[at]) != 0x0D;
  // Widths 10 and 8 give starts 1 and 11 and a running total of 19, which must equal record_len;
  // this keeps every field inside its record.
  if (out.fields.empty() || cut || running != out.record_len) return unusable();
  // Rounds down, so a partial last record is no row: with head 97, record_len 19 and 140 bytes, 43
  // / 19 gives 2 and records_end is 135.
  const std::size_t records = (b.size() - out.head) / out.record_len;
  out.records_end = out.head + records * out.record_len;
  for (std::size_t rec = out.head; rec < out.records_end; rec += out.record_len) {
    const auto flag = static_cast<unsigned char>(b[rec]);
    if (flag == '*') continue;
    if (flag == 0x1A) {
      out.records_end = rec;
      break;
    }
    out.rows.push_back({rec, rec + out.record_len, rec + out.record_len});
  }
  return out;
}

// The cells are views into source.bytes, valid only while those bytes stay in place.
void source_row_cells(const TableBytes& source, std::size_t r, std::vector<std::string_view>& out) {
  out.clear();
  const TableBytes::Row& row = source.rows[r];
  const std::string_view content = std::string_view(source.bytes).substr(row.begin, row.content_end - row.begin);
  if (source.dbf) {
    for (const TableBytes::Field& f : source.fields) out.push_back(content.substr(f.start, f.size));
    return;
  }
  // A line has one cell more than it has bars: "a||b" gives "a", "" and "b", and an empty line
  // gives one empty cell.
  for (std::size_t start = 0;;) {
    const std::size_t bar = content.find('|', start);
    out.push_back(content.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) return;
    start = bar + 1;
  }
}

std::string_view read_source_cell(const TableBytes& source, std::string_view raw, std::string& scratch) {
  if (!source.code_page) return raw;
  scratch.clear();
  platform::append_decoded_cp874(scratch, raw);
  // The reader trims a dBase field's code page white space before decoding;
  // those bytes are exactly the ones that decode to white space.
  return source.dbf ? trim_white_space(scratch) : std::string_view(scratch);
}

Result<TableFile, std::string> read_table_for_rewrite(const std::filesystem::path& path, const IngestLimits& limits,
                                                      std::uint64_t budget) {
  std::string bytes = KAVRIN_TRY(read_table_bytes(path, std::min(limits.max_file_bytes, budget)));
  const std::string shown = platform::display_path(path);
  const bool dbf = has_extension(path, "dbf");
  // Parsing comes before the split, which takes the bytes away and, for text, needs the encoding
  // the parser settled on.
  TableFile table = KAVRIN_TRY(dbf ? parse_dbf_table(shown, bytes, limits) : parse_text_table(bytes, limits));
  TableBytes source =
      dbf ? KAVRIN_TRY(split_dbf_table_bytes(std::move(bytes), shown)) : split_text_table_bytes(std::move(bytes), table.form.thai_code_page);
  if (source.rows.size() != table.rows.size())
    return Err{fmt::format("{}: the rows could not be found in the file's bytes", shown)};
  table.origins.resize(table.rows.size());
  for (std::size_t r = 0; r < table.origins.size(); ++r) table.origins[r].row = r;
  table.source = std::make_shared<const TableBytes>(std::move(source));
  return table;
}

}  // namespace kavrin::ingest
