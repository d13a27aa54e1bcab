// Large tables are parsed in parts on several threads, and a file is read a
// window at a time. Whatever the split and the window, the table or the
// message must be exactly what one pass over the bytes gives: here every
// byte is a possible part boundary (a part of one byte or more), windows
// are shorter than a line or a record, and the faults sit in later parts
// and windows, after end markers, across boundaries.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ingest/table_reader.h"
#include "ingest/table_writer.h"
#include "ingest/unicode_text.h"
#include "ingest_testutil.h"
#include "synth_claims.h"

namespace kavrin::ingest {
namespace {

using Parsed = Result<TableFile, std::string>;

std::string describe(const Parsed& p) {
  return p ? "table of " + std::to_string(p->row_count()) + " rows" : "error: " + p.error();
}

void expect_same(const Parsed& one, const Parsed& parts, const std::string& name) {
  ASSERT_EQ(one.ok(), parts.ok()) << name << ": " << describe(one) << " / " << describe(parts);
  if (one)
    EXPECT_TRUE(*one == *parts) << name;
  else
    EXPECT_EQ(one.error(), parts.error()) << name;
}

// The results of one pass and of 2, 3 and 7 threads over parts of any size.
void expect_split_invariant(std::string_view bytes, bool dbf, const IngestLimits& limits,
                            const std::string& name) {
  const Parsed one = dbf ? parse_dbf_table("T.dbf", bytes, limits) : parse_text_table(bytes, limits);
  for (unsigned threads : {2u, 3u, 7u}) {
    const ReadOptions options{.threads = threads, .min_part_bytes = 1};
    const Parsed parts =
        dbf ? parse_dbf_table("T.dbf", bytes, limits, options) : parse_text_table(bytes, limits, options);
    expect_same(one, parts, name + " with " + std::to_string(threads) + " threads");
  }
  // From a file: windows of one byte (shorter than any line or record), of
  // a few lines, and the default.
  testing::ScratchDir dir;
  const auto path = dir / (dbf ? "T.dbf" : "T.txt");
  testing::write_file(path, bytes);
  for (std::size_t window : {std::size_t{1}, std::size_t{7}, std::size_t{64}, ReadOptions{}.window_bytes})
    for (unsigned threads : {1u, 3u}) {
      const ReadOptions options{.threads = threads, .min_part_bytes = 1, .window_bytes = window};
      expect_same(one, read_table_file(path, limits, limits.max_file_bytes, options),
                  name + " read from a file in windows of " + std::to_string(window) + " bytes on " +
                      std::to_string(threads) + " threads");
    }
}

TableFile generated_table(const std::string& kind) {
  auto tables = synth::generate_claim_tables({.admissions = 60, .seed = 7});
  return tables.at(kind);
}

TEST(TableReaderParts, GeneratedTablesAreSplitInvariant) {
  const IngestLimits limits;
  for (const std::string kind : {"DRU", "IPD", "PAT", "IDX"}) {
    const TableFile table = generated_table(kind);
    auto dbf = encode_dbf_table("T.dbf", table, 124, 12, 16);
    ASSERT_TRUE(dbf.ok()) << kind;
    expect_split_invariant(*dbf, true, limits, kind + ".dbf");
    expect_split_invariant(encode_text_table(table), false, limits, kind + ".txt");
    // The parts really are joined into the table written.
    const Parsed back = parse_text_table(encode_text_table(table), limits, {.threads = 3, .min_part_bytes = 1});
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->rows == table.rows) << kind;
  }
}

// Every dBase cell is its field's bytes decoded from code page 874 with the
// Unicode white space at both ends removed, whatever the field's width and
// place in the record: fields of one byte up to 255, padded on either side
// or both with every white space byte of the code page (tab to carriage
// return, blank, no-break space), holding ASCII, Thai, unassigned bytes and
// white space inside; the record length is no multiple of sixteen and the
// last record ends the file, with and without an end marker after it.
TEST(TableReaderParts, DbaseCellsAreTheirTrimmedDecodedBytes) {
  const std::vector<std::uint8_t> widths = {1, 2, 7, 8, 9, 15, 16, 17, 31, 40, 55, 56, 57, 63, 64, 65, 120, 255};
  std::vector<testing::DbfField> fields;
  for (std::size_t i = 0; i < widths.size(); ++i) fields.push_back({"F" + std::to_string(i), widths[i]});
  const std::string white = "\x09\x0A\x0B\x0C\x0D \xA0";
  const std::string inside = "AZaz09-./ \xA1\xA2\xB4\xD1\xE0\xE9\xFB\xDB\xFC\xFF\x80\x85\x91\x01\x7F\xA0\x09";
  std::mt19937 random(44);
  auto pick = [&](const std::string& from) { return from[random() % from.size()]; };
  std::vector<std::string> records;
  for (int r = 0; r < 60; ++r) {
    std::string record;
    for (std::uint8_t width : widths) {
      std::string field(width, ' ');
      const std::size_t lead = random() % (width + 1);
      const std::size_t body = random() % (width - lead + 1);
      for (std::size_t i = 0; i < width; ++i) field[i] = i >= lead && i < lead + body ? pick(inside) : pick(white);
      record += field;
    }
    records.push_back(record);
  }
  std::string bytes = testing::make_dbf(fields, records);
  ASSERT_NE((bytes.size() - (32 * fields.size() + 33)) / records.size() % 16, 0u);

  IngestLimits limits;
  limits.max_cell_bytes = 1024;
  const Parsed table = parse_dbf_table("T.dbf", bytes, limits);
  ASSERT_TRUE(table.ok()) << table.error();
  ASSERT_EQ(table->row_count(), records.size());
  for (std::size_t r = 0; r < records.size(); ++r) {
    std::size_t at = 0;
    for (std::size_t f = 0; f < widths.size(); ++f) {
      const std::string raw = records[r].substr(at, widths[f]);
      at += widths[f];
      const std::string decoded = decode_thai_single_byte(raw);
      EXPECT_EQ(table->rows.cell(r, f), trim_white_space(decoded))
          << "record " << r << " field " << f;
    }
  }
  expect_split_invariant(bytes, true, limits, "every field width");
  expect_split_invariant(bytes + "\x1A", true, limits, "every field width, end marker");
}

// A dBase file of `records` records of one field "NAME" (width 8); the
// record at index i is the flag byte then the field bytes.
std::string dbf_file(const std::vector<std::string>& records) {
  std::string header(32, '\0');
  header[0] = 0x03;
  const std::size_t header_len = 32 + 32 + 1;
  header[8] = static_cast<char>(header_len);
  header[10] = 9;
  std::string field(32, '\0');
  field.replace(0, 4, "NAME");
  field[11] = 'C';
  field[16] = 8;
  std::string out = header + field + "\x0D";
  for (const auto& r : records) out += r;
  return out;
}

TEST(TableReaderParts, DbaseFaultsAndMarkersKeepTheirOrder) {
  IngestLimits limits;
  limits.max_cell_bytes = 6;
  const std::string ok = " ABC    ", thai = " \xA1\xA2    ", wide = " ABCDEFGH", deleted = "*ZZZZZZZZ";
  const std::string end = "\x1A" "        ";
  std::vector<std::string> base(40, ok);
  for (std::size_t i = 1; i < base.size(); i += 5) base[i] = thai;
  struct Case {
    std::string name;
    std::vector<std::pair<std::size_t, std::string>> at;
  };
  const Case cases[] = {
      {"clean", {}},
      {"deleted records", {{0, deleted}, {17, deleted}, {39, deleted}}},
      {"too long cell late", {{33, wide}}},
      {"too long cell first", {{0, wide}}},
      {"end marker hides a later long cell", {{12, end}, {30, wide}}},
      {"long cell before an end marker", {{12, wide}, {30, end}}},
      {"end marker at the last record", {{39, end}}},
      {"end marker first", {{0, end}, {1, wide}}},
  };
  for (const auto& c : cases) {
    auto records = base;
    for (const auto& [i, r] : c.at) records[i] = r;
    expect_split_invariant(dbf_file(records), true, limits, c.name);
  }
}

// A cell is checked against its limit only where the field's worst case
// (every byte a Thai letter, three bytes of UTF-8) could pass it. A cell
// exactly at the limit reads, one byte over it is refused, whatever kind of
// field holds it (one byte, short, longer than a short field) and wherever
// its record lies: first, in the middle, last in the file, and so at the end
// of a window or a part of any size.
TEST(TableReaderParts, DbaseCellsAtAndOverTheirLimitAnywhereInTheFile) {
  const std::string thai_21 = std::string(21, '\xA1'), thai_33 = std::string(33, '\xA1');
  struct Field {
    std::string name;
    std::size_t width;
    std::string at_limit, over_limit;
  };
  // max_id_cell_bytes 64 for AN, max_cell_bytes 100 for the others, 2 for
  // the one-byte field's own table.
  const Field fields[] = {
      {"AN", 30, " " + thai_21 + "1", " " + thai_21 + "12"},          // short: 64 and 65 bytes
      {"NOTE", 60, thai_33 + "1  ", thai_33 + "12 "},                  // long: 100 and 101 bytes
      {"FLAG", 1, "x", "\xA1"},                                         // one byte: 1 and 3 bytes
  };
  const std::size_t records = 40;
  for (const Field& f : fields) {
    IngestLimits limits;
    limits.max_cell_bytes = f.width == 1 ? 2 : 100;
    const std::string blank_field(f.width, ' ');
    for (std::size_t where : {std::size_t{0}, records / 2, records - 1}) {
      for (const bool over : {false, true}) {
        std::vector<std::string> body(records, "AB" + blank_field);
        std::string cell = over ? f.over_limit : f.at_limit;
        cell.resize(f.width, ' ');
        body[where] = "AB" + cell;
        const std::string bytes = testing::make_dbf({{"CODE", 2}, {f.name, static_cast<std::uint8_t>(f.width)}}, body);
        const std::string name = f.name + (over ? " over" : " at") + " its limit in record " + std::to_string(where);
        const Parsed one = parse_dbf_table("T.dbf", bytes, limits);
        if (over) {
          ASSERT_FALSE(one.ok()) << name;
          EXPECT_EQ(one.error(), kMsgCellTooLong) << name;
        } else {
          ASSERT_TRUE(one.ok()) << name << ": " << one.error();
          EXPECT_EQ(one->rows.cell(where, 1), trim_white_space(decode_thai_single_byte(cell))) << name;
        }
        expect_split_invariant(bytes, true, limits, name);
      }
    }
  }
}

TEST(TableReaderParts, TextFaultsLimitsAndRepairsKeepTheirOrder) {
  IngestLimits limits;
  limits.max_cell_bytes = 12;
  limits.max_table_columns = 4;
  std::string body;
  for (int i = 0; i < 30; ++i) body += "A" + std::to_string(i) + "|\xE0\xB8\x81\xE0\xB8\x82|x\r\n";
  const std::string head = "AN|NAME|X\n";
  struct Case {
    std::string name;
    std::string text;
    IngestLimits limits;
  };
  IngestLimits rows_30 = limits, rows_29 = limits, cells_90 = limits, cells_89 = limits;
  rows_30.max_table_rows = 30;
  rows_29.max_table_rows = 29;
  cells_90.max_table_cells = 90;
  cells_89.max_table_cells = 89;
  const Case cases[] = {
      {"clean", head + body, limits},
      {"byte-order mark", "\xEF\xBB\xBF" + head + body, limits},
      {"blank lines", head + "\n \t\n" + body + "\n\n   \n", limits},
      {"no final line feed", head + body + "B|y|z", limits},
      {"header only", head, limits},
      {"empty", "", limits},
      {"invalid UTF-8 late", head + body + "B|\xFF\xFE|z\n" + body, limits},
      {"invalid UTF-8 in the header", "AN|N\xC3|X\n" + body, limits},
      {"too long cell late", head + body + "B|" + std::string(13, 'q') + "|z\n", limits},
      {"too many columns late", head + body + "B|1|2|3|4\n", limits},
      {"rows at the limit", head + body, rows_30},
      {"rows over the limit", head + body, rows_29},
      {"rows over the limit before a long cell", head + body + "B|" + std::string(13, 'q') + "\n", rows_30},
      {"cells at the limit", head + body, cells_90},
      {"cells over the limit", head + body, cells_89},
      {"short and long rows count cells", head + "A\nB|1|2|3\n" + body, limits},
  };
  for (const auto& c : cases) expect_split_invariant(c.text, false, c.limits, c.name);
}

// A line longer than a whole window buffer (a few MiB) grows the buffer
// while it is read, keeping what was read of the line; the buffers given
// back are then taken by the next reads, on other threads too, and what
// they held before never shows.
TEST(TableReaderParts, LinesLongerThanAWindowBufferAndReusedBuffersReadAsInMemory) {
  IngestLimits limits;
  limits.max_cell_bytes = std::uint64_t{8} << 20;
  limits.max_file_bytes = std::uint64_t{64} << 20;
  std::string long_cell;
  for (int i = 0; long_cell.size() < (std::size_t{5} << 20); ++i) long_cell += std::to_string(i) + ",";
  const std::string text = "A|B\nfirst|row\n" + long_cell + "|end\nlast|row\n";
  testing::ScratchDir dir;
  const auto path = dir / "T.txt";
  testing::write_file(path, text);
  const Parsed in_memory = parse_text_table(text, limits);
  ASSERT_TRUE(in_memory.ok());
  EXPECT_EQ(in_memory->cell(1, 0), long_cell);
  // Small tables after the long one take the buffers it gave back.
  const std::string small = "A|B\nx|y\n";
  const auto small_path = dir / "S.txt";
  testing::write_file(small_path, small);
  for (unsigned threads : {1u, 3u}) {
    const ReadOptions options{.threads = threads, .min_part_bytes = 1};
    expect_same(in_memory, read_table_file(path, limits, limits.max_file_bytes, options),
                "long line on " + std::to_string(threads) + " threads");
    expect_same(parse_text_table(small, limits), read_table_file(small_path, limits, limits.max_file_bytes, options),
                "small table after it on " + std::to_string(threads) + " threads");
  }
}

}  // namespace
}  // namespace kavrin::ingest
