#include "ingest/table_checks.h"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ingest/claim_fields.h"
#include "ingest/internal/checked_sum.h"
#include "ingest/internal/parallel.h"
#include "ingest/internal/work_share.h"
#include "ingest/table_reader.h"
#include "ingest/unicode_text.h"

namespace kavrin::ingest {
namespace {

using Groups = std::vector<std::vector<std::string_view>>;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The columns whose cells the record builder reads as values, per kind.
struct ValueColumns {
  std::vector<std::string_view> amounts;
  std::vector<std::string_view> dates;
  std::vector<std::string_view> day_counts;
  // Amounts that are charges, quantities or prices, which are never
  // negative in a claim.
  std::vector<std::string_view> never_negative;
  // Amounts that are admission weights (see kMaxBirthWeightGrams).
  std::vector<std::string_view> weights;
};

const ValueColumns& value_columns(std::string_view kind) {
  static const std::map<std::string_view, ValueColumns> columns = {
      {"IPD", {{"ADM_W"}, {"DATEADM", "DATEDSC"}, {}, {}, {"ADM_W"}}},
      {"PAT", {{}, {"DOB"}, {}, {}, {}}},
      {"DRU", {{"AMOUNT"}, {}, {}, {"AMOUNT"}, {}}},
      {"CHA", {{"AMOUNT"}, {}, {}, {"AMOUNT"}, {}}},
      {"ADP", {{"QTY", "RATE"}, {}, {}, {"QTY", "RATE"}, {}}},
      {"LVD", {{}, {}, {"QTYDAY"}, {}, {}}},
  };
  static const ValueColumns none;
  const auto it = columns.find(kind);
  return it == columns.end() ? none : it->second;
}

// The index of the column with key `key` (the last, as the readers take
// it), or none.
std::optional<std::size_t> key_index(const std::vector<std::string>& keys, std::string_view key) {
  for (std::size_t c = keys.size(); c-- > 0;)
    if (keys[c] == key) return c;
  return std::nullopt;
}

std::vector<std::string> column_keys(const TableFile& table) {
  std::vector<std::string> keys;
  keys.reserve(table.columns.size());
  for (const std::string& name : table.columns) keys.push_back(column_key(name));
  return keys;
}

// "AN", "AN or HN", "DID, DIDNAME or DIDSTD", with `or` between the last two.
std::string alternatives(const std::vector<std::string_view>& group, std::string_view or_word) {
  std::string out;
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (i > 0) out += i + 1 == group.size() ? fmt::format(" {} ", or_word) : std::string(", ");
    out += group[i];
  }
  return out;
}

// The aliases of column_key, on a name already trimmed and upper-cased.
std::string_view aliased(std::string_view upper) {
  if (upper == "DROP") return "DROPID";
  if (upper == "OREFERTYPE") return "OREFTYPE";
  if (upper == "DRUGPRIC") return "DRUGPRICE";
  return upper;
}

// The column key `cell` would be as a header name, a leading byte-order
// mark dropped. Asked of rows that may repeat the header: ASCII cells,
// nearly all, are upper-cased without the full Unicode rules, which give
// the same for them.
std::string cell_key(std::string_view cell) {
  if (cell.starts_with(kByteOrderMark)) cell.remove_prefix(kByteOrderMark.size());
  cell = trim_white_space(cell);
  if (!std::all_of(cell.begin(), cell.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return column_key(cell);
  std::string upper(cell);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return std::string(aliased(upper));
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "UTF-16 LE" and the like when `bytes` are UTF-16 or UTF-32: by the
// byte-order mark (UTF-32 LE's begins with UTF-16 LE's), else by the first
// ASCII letter followed by one NUL (UTF-16) or three (UTF-32) and another
// letter; the first letter's place in its code unit gives the byte order.
std::optional<std::string_view> wide_encoding(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("\xFF\xFE\0\0"sv)) return "UTF-32 LE";
  if (bytes.starts_with("\0\0\xFE\xFF"sv)) return "UTF-32 BE";
  if (bytes.starts_with("\xFF\xFE"sv)) return "UTF-16 LE";
  if (bytes.starts_with("\xFE\xFF"sv)) return "UTF-16 BE";
  const std::size_t n = bytes.size();
  for (std::size_t z = bytes.find('\0', 1); z != std::string_view::npos && z + 1 < n; z = bytes.find('\0', z + 1)) {
    if (!ascii_letter(bytes[z - 1])) continue;
    const std::size_t letter = z - 1;
    if (z + 3 < n && bytes[z + 1] == '\0' && bytes[z + 2] == '\0' && ascii_letter(bytes[z + 3]))
      return letter % 4 == 3 ? "UTF-32 BE" : "UTF-32 LE";
    if (ascii_letter(bytes[z + 1])) return letter % 2 == 1 ? "UTF-16 BE" : "UTF-16 LE";
  }
  return std::nullopt;
}

// Whether `line` holds a Thai letter in UTF-8: E0, then B8 or B9, then a
// continuation byte.
bool holds_utf8_thai(std::string_view line) {
  for (std::size_t at = line.find('\xE0'); at != std::string_view::npos && at + 2 < line.size();
       at = line.find('\xE0', at + 1)) {
    const auto second = static_cast<unsigned char>(line[at + 1]), third = static_cast<unsigned char>(line[at + 2]);
    if ((second & 0xFE) == 0xB8 && (third & 0xC0) == 0x80) return true;
  }
  return false;
}

// The encoding a line's text shows, where it shows one.
enum class LineEncoding : unsigned char { Either, Utf8, CodePage };

LineEncoding line_encoding(std::string_view line) {
  if (std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return LineEncoding::Either;
  if (!is_valid_utf8(line)) return LineEncoding::CodePage;
  return holds_utf8_thai(line) ? LineEncoding::Utf8 : LineEncoding::Either;
}

// The number (from 1) of the first line of `bytes` whose encoding is the
// other of the two that lines show, lines ending at LF, CR LF or a lone CR;
// none when every line shows the same one or none.
std::optional<std::uint64_t> first_line_in_other_encoding(std::string_view bytes) {
  LineEncoding first = LineEncoding::Either;
  std::uint64_t line = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = std::min(bytes.find_first_of("\r\n", at), bytes.size());
    ++line;
    const LineEncoding encoding = line_encoding(bytes.substr(at, end - at));
    if (encoding != LineEncoding::Either) {
      if (first == LineEncoding::Either)
        first = encoding;
      else if (encoding != first)
        return line;
    }
    if (end == bytes.size()) break;
    at = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
  }
  return std::nullopt;
}

// Column key to the index of its column (the last of a key, as the readers
// take it), the empty key left out.
std::map<std::string, std::size_t> key_indexes(const TableFile& table) {
  std::map<std::string, std::size_t> out;
  for (std::size_t c = 0; c < table.columns.size(); ++c)
    if (std::string key = column_key(table.columns[c]); !key.empty()) out.insert_or_assign(std::move(key), c);
  return out;
}

// A count of cells of one kind of problem, with the first of them in row
// order (columns are gone through one after the other: of one row's cells,
// the first added stays).
struct Tally {
  std::uint64_t count = 0;
  std::size_t first_row = 0;
  std::string_view first_text;  // a cell of the table
  void add(std::size_t row, std::string_view text) {
    if (count++ == 0 || row < first_row) {
      first_row = row;
      first_text = text;
    }
  }
  // The tallies of two ranges of rows.
  void add(const Tally& other) {
    if (other.count == 0) return;
    const std::uint64_t before = count;
    add(other.first_row, other.first_text);
    count = before + other.count;
  }
};

// Rows a range of the row checks holds at least: below this, one thread.
constexpr std::size_t kMinCheckRows = 32'768;

// Runs `work(part, begin, end)` over ranges of [0, rows), on the threads
// `options` gives (see ReadOptions); `work` must not throw.
template <class Work>
std::size_t over_row_ranges(std::size_t rows, const ReadOptions& options, Work&& work) {
  const internal::Ranges ranges(rows, internal::thread_count(options.threads), kMinCheckRows);
  auto one = [&](std::size_t part) { work(part, ranges.begin(part), ranges.end(part)); };
  if (ranges.parts == 1)
    one(0);
  else if (options.share != nullptr)
    options.share->run_parts(ranges.parts, one);
  else
    internal::run_indexed(ranges.parts, internal::thread_count(options.threads), one);
  return ranges.parts;
}

// How many parts over_row_ranges makes of `rows`.
std::size_t row_range_count(std::size_t rows, const ReadOptions& options) {
  return internal::Ranges(rows, internal::thread_count(options.threads), kMinCheckRows).parts;
}

// A date cell the stay rules read as a date: readable and not in a
// Buddhist-era year (which the grouping refuses outright).
std::optional<CalendarDate> stay_date(std::string_view cell) {
  if (cell.empty() || looks_buddhist_era(cell)) return std::nullopt;
  return parse_yyyymmdd(cell);
}

// The IPD rows whose stay the stay rules count as one day because of its
// dates, each kind once: a discharge date before a sound admission date,
// and no discharge date beside one.
struct StayTallies {
  Tally ends_before, no_discharge;
};

StayTallies stay_tallies(const TableFile& table, const std::vector<std::string>& keys, const ReadOptions& options) {
  const std::optional<std::size_t> adm = key_index(keys, "DATEADM"), dsc = key_index(keys, "DATEDSC");
  if (!adm || !dsc) return {};
  const TableRows& rows = table.rows;
  std::vector<StayTallies> parts(row_range_count(rows.size(), options));
  over_row_ranges(rows.size(), options, [&](std::size_t part, std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      const std::optional<CalendarDate> admit = stay_date(trim_white_space(rows.cell(r, *adm)));
      if (!admit) continue;
      const std::string_view discharge_cell = trim_white_space(rows.cell(r, *dsc));
      if (discharge_cell.empty()) {
        parts[part].no_discharge.add(r + 1, {});
      } else if (const std::optional<CalendarDate> discharge = stay_date(discharge_cell);
                 discharge && days_from_civil(*discharge) < days_from_civil(*admit)) {
        parts[part].ends_before.add(r + 1, {});
      }
    }
  });
  StayTallies all;
  for (const StayTallies& t : parts) {
    all.ends_before.add(t.ends_before);
    all.no_discharge.add(t.no_discharge);
  }
  return all;
}

}  // namespace

std::string column_key(std::string_view name) {
  const std::string key = upper_case_full(trim_white_space(name));
  return std::string(aliased(key));
}

const std::vector<std::vector<std::string_view>>& needed_columns(std::string_view kind) {
  static const std::map<std::string_view, Groups> needed = {
      {"IPD", {{"AN"}, {"HN"}}},
      {"IDX", {{"AN"}, {"DIAG"}, {"DXTYPE"}}},
      {"IOP", {{"AN"}, {"OPER"}}},
      {"DRU", {{"AN"}, {"DID", "DIDNAME", "DIDSTD"}, {"AMOUNT"}}},
      {"CHA", {{"AN"}, {"CHRGITEM"}, {"AMOUNT"}}},
      {"ADP", {{"AN"}, {"TYPE"}, {"CODE"}, {"QTY"}, {"RATE"}}},
      {"LVD", {{"AN"}, {"QTYDAY"}}},
      {"PAT", {{"HN"}}},
      {"INS", {{"AN", "HN"}, {"INSCL"}}},
      {"IRF", {{"AN"}}},
      {"CHT", {{"AN"}}},
      {"AER", {{"AN"}}},
  };
  static const Groups none;
  const auto it = needed.find(kind);
  return it == needed.end() ? none : it->second;
}

std::optional<TableFault> missing_columns(std::string_view kind, const TableFile& table) {
  // Without rows nothing is lost.
  if (table.rows.empty()) return std::nullopt;
  const std::vector<std::string> keys = column_keys(table);
  std::vector<std::string> english, thai;
  for (const auto& group : needed_columns(kind)) {
    const bool met = std::any_of(group.begin(), group.end(), [&](std::string_view name) {
      return std::find(keys.begin(), keys.end(), name) != keys.end();
    });
    if (met) continue;
    english.push_back(fmt::format("no {} column", alternatives(group, "or")));
    thai.push_back(fmt::format("ไม่มีคอลัมน์ {}", alternatives(group, "หรือ")));
  }
  if (english.empty()) return std::nullopt;
  return TableFault{fmt::format("{}", fmt::join(english, ", ")), fmt::format("{}", fmt::join(thai, ", "))};
}

std::optional<TableFault> duplicate_column(const TableFile& table) {
  const std::vector<std::string> keys = column_keys(table);
  for (std::size_t later = 1; later < keys.size(); ++later) {
    if (keys[later].empty()) continue;
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      if (keys[earlier] != keys[later]) continue;
      const std::string a = upper_case_full(trim_white_space(table.columns[earlier]));
      const std::string b = upper_case_full(trim_white_space(table.columns[later]));
      if (a == b)
        return TableFault{fmt::format("column {} appears twice in the header", keys[later]),
                          fmt::format("หัวตารางมีคอลัมน์ {} ซ้ำกัน", keys[later])};
      return TableFault{fmt::format("columns {} and {} are the same column", a, b),
                        fmt::format("คอลัมน์ {} และ {} เป็นคอลัมน์เดียวกัน", a, b)};
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> repeated_header_row(const TableFile& table, const ReadOptions& options) {
  const std::size_t width = table.columns.size();
  std::vector<std::string> keys = column_keys(table);
  // Empty names alone would match every row of empty cells.
  if (std::all_of(keys.begin(), keys.end(), [](const std::string& key) { return key.empty(); })) return std::nullopt;
  std::sort(keys.begin(), keys.end());
  // Asked of every row: a data row whose first cell starts with a visible
  // ASCII character that begins no column's key (digits, nearly always) is
  // told at that byte. An alias begins with the letter of its key.
  std::array<bool, 128> key_starts{};
  for (const std::string& key : keys)
    if (!key.empty() && static_cast<unsigned char>(key[0]) < 0x80) key_starts[static_cast<unsigned char>(key[0])] = true;
  const TableRows& rows = table.rows;
  std::vector<std::size_t> found(row_range_count(rows.size(), options), rows.size());
  over_row_ranges(rows.size(), options, [&](std::size_t part, std::size_t begin, std::size_t end) {
    std::vector<std::string> row_keys;
    for (std::size_t r = begin; r < end; ++r) {
      if (rows.cell_count(r) != width) continue;
      const std::string_view first = rows.cell(r, 0);
      if (!first.empty()) {
        auto b = static_cast<unsigned char>(first[0]);
        if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
        if (b > ' ' && b < 0x80 && !key_starts[b]) continue;
      }
      // The header's keys, each as often, in any order.
      row_keys.clear();
      bool all = true;
      for (std::size_t c = 0; c < width && all; ++c) {
        row_keys.push_back(cell_key(rows.cell(r, c)));
        all = std::binary_search(keys.begin(), keys.end(), row_keys.back());
      }
      if (!all) continue;
      std::sort(row_keys.begin(), row_keys.end());
      if (row_keys == keys) {
        found[part] = r;
        return;
      }
    }
  });
  const std::size_t first = *std::min_element(found.begin(), found.end());
  if (first == rows.size()) return std::nullopt;
  return first;
}

std::optional<std::uint64_t> line_of_row(std::string_view bytes, std::size_t row) {
  // As the reader decodes: UTF-8 when valid, else the code page (whose
  // white space is ASCII and the no-break space, both found once decoded).
  std::string decoded;
  std::string_view text = bytes;
  if (!is_valid_utf8(bytes)) {
    decoded = decode_thai_single_byte(bytes);
    text = decoded;
  }
  std::uint64_t line = 0;
  std::size_t rows_seen = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    ++line;
    if (line > 1 && !trim_white_space(text.substr(at, end - at)).empty()) {
      if (rows_seen == row) return line;
      ++rows_seen;
    }
    if (end == text.size()) break;
    at = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return std::nullopt;
}

TableFault repeated_header_fault(std::uint64_t line) {
  return TableFault{fmt::format("the header row appears again at line {}: give one export at a time", line),
                    fmt::format("หัวตารางซ้ำอีกครั้งที่บรรทัด {} กรุณาเลือกข้อมูลส่งออกทีละชุด", line)};
}

std::optional<TableFault> dbf_shortfall(std::string_view display_path, std::string_view head, std::uint64_t size) {
  if (head.size() < 12) return std::nullopt;
  const std::uint64_t declared = internal::read_le(head, 4, 4), header_len = internal::read_le(head, 8, 2),
                      record_len = internal::read_le(head, 10, 2);
  const std::uint64_t held = record_len == 0 || size < header_len ? 0 : (size - header_len) / record_len;
  if (declared <= held) return std::nullopt;
  return TableFault{
      fmt::format("{}: its header declares {} records but the file holds {}: the file is cut short", display_path,
                  declared, held),
      fmt::format("{}: ส่วนหัวของไฟล์ระบุว่ามี {} แถว แต่ไฟล์มีเพียง {} แถว ไฟล์ถูกตัดไม่ครบ", display_path, declared, held)};
}

bool may_be_misencoded(const TableFile& table) {
  return table.form.thai_code_page || std::any_of(table.columns.begin(), table.columns.end(), [](const std::string& name) {
           return name.find('\0') != std::string::npos;
         });
}

std::optional<TableFault> text_encoding_fault(std::string_view kind, std::string_view bytes) {
  if (const std::optional<std::string_view> wide = wide_encoding(bytes))
    return TableFault{fmt::format("{} is in {}: save it in UTF-8 or TIS-620", kind, *wide),
                      fmt::format("{} บันทึกเป็นรหัส {} กรุณาบันทึกเป็น UTF-8 หรือ TIS-620", kind, *wide)};
  if (is_valid_utf8(bytes)) return std::nullopt;
  const std::optional<std::uint64_t> line = first_line_in_other_encoding(bytes);
  if (!line) return std::nullopt;
  return TableFault{fmt::format("{} mixes UTF-8 and TIS-620 text (line {}): save it in one encoding", kind, *line),
                    fmt::format("{} มีข้อความรหัส UTF-8 ปนกับ TIS-620 (บรรทัด {}) กรุณาบันทึกทั้งไฟล์เป็นรหัสเดียว", kind,
                                *line)};
}

bool same_table_content(const TableFile& a, const TableFile& b) {
  if (a.rows.size() != b.rows.size()) return false;
  const std::map<std::string, std::size_t> in_a = key_indexes(a), in_b = key_indexes(b);
  if (in_a.size() != in_b.size() ||
      !std::equal(in_a.begin(), in_a.end(), in_b.begin(), [](const auto& x, const auto& y) { return x.first == y.first; }))
    return false;
  auto cell = [](const TableFile& t, std::size_t r, std::size_t c) {
    return c < t.rows.cell_count(r) ? trim_white_space(t.rows.cell(r, c)) : std::string_view();
  };
  for (std::size_t r = 0; r < a.rows.size(); ++r)
    for (auto ia = in_a.begin(), ib = in_b.begin(); ia != in_a.end(); ++ia, ++ib)
      if (cell(a, r, ia->second) != cell(b, r, ib->second)) return false;
  return true;
}

std::vector<SetNote> table_notes(std::string_view kind, const TableFile& table, const ReadOptions& options) {
  std::vector<SetNote> notes;
  auto note = [&](std::string english, std::string thai) {
    notes.push_back({std::string(kind), fmt::format("{}: {}", kind, english), fmt::format("{}: {}", kind, thai)});
  };
  if (table.form.thai_code_page)
    note("not UTF-8: read as TIS-620 (the Thai code page 874)", "ไฟล์ไม่ใช่ UTF-8 อ่านเป็นรหัสภาษาไทย TIS-620");
  if (table.undefined_bytes > 0)
    note(fmt::format("{} byte(s) that TIS-620 does not define, kept as they are", table.undefined_bytes),
         fmt::format("มี {} ไบต์ที่ TIS-620 ไม่ได้กำหนดไว้ เก็บไว้ตามเดิม", table.undefined_bytes));

  const ValueColumns& values = value_columns(kind);
  const std::vector<std::string> keys = column_keys(table);
  auto indexes = [&](const std::vector<std::string_view>& names) {
    std::vector<std::size_t> out;
    for (std::string_view name : names)
      if (auto c = key_index(keys, name)) out.push_back(*c);
    return out;
  };
  const std::vector<std::size_t> amounts = indexes(values.amounts), dates = indexes(values.dates),
                                 counts = indexes(values.day_counts), never_negative = indexes(values.never_negative),
                                 weights = indexes(values.weights);
  auto among = [](const std::vector<std::size_t>& columns, std::size_t c) {
    return std::find(columns.begin(), columns.end(), c) != columns.end();
  };
  // What one range of rows holds; only a value column's cells are looked
  // at, and the rows' lengths only when the cell count says that a row is
  // longer than the header.
  struct Tallies {
    Tally bad_amounts, negative, bad_weights, bad_dates, buddhist, bad_counts, long_rows;
  };
  const std::size_t width = table.columns.size();
  const TableRows& rows = table.rows;
  const bool long_rows_in = table.cells > rows.size() * width;
  std::vector<Tallies> parts(row_range_count(rows.size(), options));
  over_row_ranges(rows.size(), options, [&](std::size_t part, std::size_t begin, std::size_t end) {
    Tallies& t = parts[part];
    for (std::size_t c : amounts)
      for (std::size_t r = begin; r < end; ++r) {
        const std::string_view cell = trim_white_space(rows.cell(r, c));
        if (cell.empty()) continue;
        const std::optional<double> value = read_amount(cell);
        if (!value)
          t.bad_amounts.add(r + 1, cell);
        else if (*value < 0 && among(never_negative, c))
          t.negative.add(r + 1, cell);
        else if ((*value < 0 || *value > kMaxBirthWeightGrams) && among(weights, c))
          t.bad_weights.add(r + 1, cell);
      }
    for (std::size_t c : dates)
      for (std::size_t r = begin; r < end; ++r) {
        const std::string_view cell = trim_white_space(rows.cell(r, c));
        if (cell.empty()) continue;
        if (looks_buddhist_era(cell))
          t.buddhist.add(r + 1, cell);
        else if (!parse_yyyymmdd(cell))
          t.bad_dates.add(r + 1, cell);
      }
    for (std::size_t c : counts)
      for (std::size_t r = begin; r < end; ++r) {
        const std::string_view cell = trim_white_space(rows.cell(r, c));
        if (!cell.empty() && !parse_day_count(cell)) t.bad_counts.add(r + 1, cell);
      }
    if (long_rows_in)
      for (std::size_t r = begin; r < end; ++r)
        if (rows.cell_count(r) > width) t.long_rows.add(r + 1, {});
  });
  Tally bad_amounts, negative, bad_weights, bad_dates, buddhist, bad_counts, long_rows;
  for (const Tallies& t : parts) {
    bad_amounts.add(t.bad_amounts);
    negative.add(t.negative);
    bad_weights.add(t.bad_weights);
    bad_dates.add(t.bad_dates);
    buddhist.add(t.buddhist);
    bad_counts.add(t.bad_counts);
    long_rows.add(t.long_rows);
  }
  // "<n> <what> (first: row <r>, "<text>")", in Thai "<subject> <n> <what>
  // (ค่าแรก: ...)".
  auto note_first = [&](const Tally& t, std::string_view english, std::string_view thai_subject,
                        std::string_view thai) {
    if (t.count == 0) return;
    note(fmt::format("{} {} (first: row {}, \"{}\")", t.count, english, t.first_row, t.first_text),
         fmt::format("{} {} {} (ค่าแรก: แถว {}, \"{}\")", thai_subject, t.count, thai, t.first_row, t.first_text));
  };
  note_first(bad_amounts, "amount(s) could not be read and count as 0", "จำนวนเงิน", "ค่าอ่านไม่ได้และนับเป็น 0");
  note_first(negative, "amount(s) are negative", "จำนวนเงิน", "ค่าติดลบ");
  note_first(bad_weights, "admission weight(s) are negative or beyond any birth weight", "น้ำหนักแรกรับ",
             "ค่าติดลบหรือเกินน้ำหนักแรกเกิดที่เป็นไปได้");
  note_first(bad_dates, "date(s) could not be read", "วันที่", "ค่าอ่านไม่ได้");
  if (buddhist.count > 0)
    note(fmt::format("{} date(s) look like Buddhist-era years (first: {})", buddhist.count, buddhist.first_text),
         fmt::format("วันที่ {} ค่าดูเป็นปีพุทธศักราช (ค่าแรก: {})", buddhist.count, buddhist.first_text));
  if (kind == "IPD") {
    const StayTallies stays = stay_tallies(table, keys, options);
    if (stays.ends_before.count > 0)
      note(fmt::format("{} row(s) have a discharge date (DATEDSC) before the admission date (DATEADM), so the stay "
                       "counts as 1 day (first: row {})",
                       stays.ends_before.count, stays.ends_before.first_row),
           fmt::format("{} แถวมีวันจำหน่าย (DATEDSC) ก่อนวันรับไว้ (DATEADM) จึงนับวันนอนเป็น 1 วัน (แถวแรก: แถว {})",
                       stays.ends_before.count, stays.ends_before.first_row));
    if (stays.no_discharge.count > 0)
      note(fmt::format("{} row(s) have no discharge date (DATEDSC), so the stay counts as 1 day (first: row {})",
                       stays.no_discharge.count, stays.no_discharge.first_row),
           fmt::format("{} แถวไม่มีวันจำหน่าย (DATEDSC) จึงนับวันนอนเป็น 1 วัน (แถวแรก: แถว {})",
                       stays.no_discharge.count, stays.no_discharge.first_row));
  }
  note_first(bad_counts, "day count(s) could not be read and are left out", "จำนวนวัน", "ค่าอ่านไม่ได้และไม่นำมานับ");
  if (long_rows.count > 0)
    note(fmt::format("{} row(s) have more cells than the header, so their later cells may have moved (first: row {})",
                     long_rows.count, long_rows.first_row),
         fmt::format("{} แถวมีช่องมากกว่าหัวตาราง ข้อมูลช่องหลังอาจเลื่อนที่ (แถวแรก: แถว {})", long_rows.count,
                     long_rows.first_row));
  return notes;
}

}  // namespace kavrin::ingest
