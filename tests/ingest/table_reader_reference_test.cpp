// The table readers find cell boundaries, trim, check and decode whole runs
// of bytes at a time (bit masks over a record, block copies, ASCII sixteen
// bytes and Thai letters three at a time). Here their tables are compared with a straightforward reader
// kept in the test, which looks at one byte at a time, on rows made to be
// awkward for the wide steps: non-ASCII bytes on both sides of every block
// boundary, cells of every length around the block sizes, trailing and
// leading blanks, deleted records, empty cells, CRLF, a last line without a
// line feed, and rows too long for 16-bit offsets. Each table is parsed
// from memory, in parts, and from a file in windows of every size.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ingest/ingest_testutil.h"
#include "ingest/table_reader.h"
#include "ingest/unicode_text.h"

namespace kavrin::ingest {
namespace {

struct Reference {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};

std::vector<std::string> split_bars(std::string_view line) {
  std::vector<std::string> cells(1);
  for (char ch : line) {
    if (ch == '|')
      cells.emplace_back();
    else
      cells.back().push_back(ch);
  }
  return cells;
}

// Pipe-delimited text, byte by byte: a byte-order mark is dropped; text
// that is not valid UTF-8 is then read in code page 874; lines end at a
// line feed, at a carriage return and a line feed, and at a carriage return
// alone (one that ends the text ends the last line); the first line is the
// header; lines that are only white space are left out.
Reference reference_text(std::string_view bytes) {
  std::string_view body = bytes;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const std::string text = is_valid_utf8(bytes) ? std::string(body) : decode_thai_single_byte(body);
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '\n')
      lines.emplace_back();
    else if (ch == '\r' && i + 1 < text.size() && text[i + 1] != '\n')
      lines.emplace_back();
    else if (ch != '\r')
      lines.back().push_back(ch);
  }
  Reference out;
  out.columns = split_bars(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (!trim_white_space(lines[i]).empty()) out.rows.push_back(split_bars(lines[i]));
  return out;
}

unsigned u16_at(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8;
}

// A dBase file, byte by byte: each field's bytes decoded from code page 874
// one at a time, then trimmed of white space; records flagged '*' are left
// out and an end-of-file marker ends the table.
Reference reference_dbf(std::string_view bytes) {
  const std::size_t header_len = u16_at(bytes, 8), record_len = u16_at(bytes, 10);
  Reference out;
  std::vector<std::pair<std::size_t, std::size_t>> fields;
  std::size_t running = 1;
  for (std::size_t at = 32; at + 32 <= header_len && static_cast<unsigned char>(bytes[at]) != 0x0D; at += 32) {
    std::string_view name = bytes.substr(at, 11);
    out.columns.push_back(upper_case_full(trim_white_space(decode_thai_single_byte(name.substr(0, name.find('\0'))))));
    const std::size_t length = static_cast<unsigned char>(bytes[at + 16]);
    fields.emplace_back(std::min(running, record_len), std::min(running + length, record_len));
    running += length;
  }
  for (std::size_t r = 0; r < (bytes.size() - header_len) / record_len; ++r) {
    const std::string_view record = bytes.substr(header_len + r * record_len, record_len);
    if (record[0] == '*') continue;
    if (record[0] == '\x1A') break;
    std::vector<std::string> row;
    for (const auto& [start, end] : fields) {
      std::string decoded;
      for (std::size_t i = start; i < end; ++i) decoded += decode_thai_single_byte(record.substr(i, 1));
      row.emplace_back(trim_white_space(decoded));
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

void expect_table(const Result<TableFile, std::string>& table, const Reference& want, const std::string& name) {
  ASSERT_TRUE(table.ok()) << name << ": " << table.error();
  EXPECT_EQ(table->columns, want.columns) << name;
  ASSERT_EQ(table->row_count(), want.rows.size()) << name;
  std::uint64_t cells = 0;
  for (std::size_t r = 0; r < want.rows.size(); ++r) {
    EXPECT_EQ(table->rows[r].to_strings(), want.rows[r]) << name << ", row " << r;
    cells += std::max(want.rows[r].size(), want.columns.size());
  }
  EXPECT_EQ(table->cells, cells) << name;
}

// The table of `bytes` by every way of reading, against the reference.
void expect_reads_as_reference(std::string_view bytes, bool dbf, const std::string& name) {
  IngestLimits limits;
  limits.max_cell_bytes = 1 << 16;
  const Reference want = dbf ? reference_dbf(bytes) : reference_text(bytes);
  auto parse = [&](const ReadOptions& options) {
    return dbf ? parse_dbf_table("T.dbf", bytes, limits, options) : parse_text_table(bytes, limits, options);
  };
  expect_table(parse({}), want, name + " from memory");
  expect_table(parse({.threads = 3, .min_part_bytes = 1}), want, name + " from memory in parts");
  testing::ScratchDir dir;
  const auto path = dir / (dbf ? "T.dbf" : "T.txt");
  testing::write_file(path, bytes);
  for (std::size_t window : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1000}, ReadOptions{}.window_bytes})
    expect_table(read_table_file(path, limits, limits.max_file_bytes, {.window_bytes = window}), want,
                 name + " from a file in windows of " + std::to_string(window));
}

// A Thai letter in code page 874, and in UTF-8.
constexpr std::string_view kThaiBytes = "\xA1\xB4\xC1\xD1\xE0\xE4\xE9\xFB";
const std::string kThaiLetters = "\xE0\xB8\x81\xE0\xB8\x94\xE0\xB9\x80\xE0\xB9\x84\xE0\xB8\xB1\xE0\xB9\x89";

TEST(TableReaderReference, DbaseRecordsOfAwkwardFields) {
  // Fields on both sides of the lengths the readers treat in one piece (16,
  // 56) and of the record's sixteen-byte blocks; records flagged deleted;
  // an end marker in one variant.
  const std::vector<std::uint8_t> widths = {1, 3, 13, 15, 16, 17, 24, 33, 47, 55, 56, 57, 64, 80, 200};
  std::vector<testing::DbfField> fields;
  for (std::size_t i = 0; i < widths.size(); ++i) fields.push_back({"F" + std::to_string(i), widths[i]});
  std::mt19937 random(4406);
  auto field_bytes = [&](std::size_t width, int kind) {
    std::string f(width, ' ');
    switch (kind) {
      case 0:  // empty
        break;
      case 1:  // left-aligned ASCII with trailing blanks
        for (std::size_t i = 0; i < width * 2 / 3; ++i) f[i] = static_cast<char>('A' + random() % 26);
        break;
      case 2:  // right-aligned number with leading blanks
        for (std::size_t i = width / 2; i < width; ++i) f[i] = static_cast<char>('0' + random() % 10);
        break;
      case 3:  // full width, no blank at all
        for (auto& ch : f) ch = static_cast<char>('a' + random() % 26);
        break;
      case 4:  // Thai with blanks inside, ending on the field's last byte
        for (std::size_t i = random() % width; i < width; ++i)
          f[i] = random() % 5 == 0 ? ' ' : kThaiBytes[random() % kThaiBytes.size()];
        break;
      case 5:  // one non-ASCII byte at each position in turn, in ASCII
        for (auto& ch : f) ch = 'x';
        f[random() % width] = static_cast<char>(random() % 2 ? 0xA1 : 0x85);
        break;
      default:  // other white space and the no-break space around text
        for (std::size_t i = 0; i < width; ++i) f[i] = "\x09\x0D \xA0" "AB\xE0"[random() % 7];
        break;
    }
    return f;
  };
  std::vector<std::string> records;
  std::string flags;
  for (int r = 0; r < 120; ++r) {
    std::string record;
    for (std::uint8_t w : widths) record += field_bytes(w, static_cast<int>(random() % 7));
    records.push_back(record);
    flags.push_back(r % 11 == 3 ? '*' : ' ');
  }
  const std::string bytes = testing::make_dbf(fields, records, flags);
  expect_reads_as_reference(bytes, true, "awkward fields");
  expect_reads_as_reference(bytes + "\x1A", true, "awkward fields, end marker after the last record");
  std::string marked = bytes;
  const std::size_t record_len = 1 + std::accumulate(widths.begin(), widths.end(), std::size_t{0});
  marked[32 * fields.size() + 33 + 70 * record_len] = '\x1A';
  expect_reads_as_reference(marked, true, "awkward fields, end marker in the middle");
}

TEST(TableReaderReference, DbaseRecordsTooLongForNarrowOffsets) {
  // 100 fields of 220 bytes: a record's worst case no longer fits 16-bit
  // cell offsets, so rows are built through 32-bit ones.
  std::vector<testing::DbfField> fields;
  for (int i = 0; i < 100; ++i) fields.push_back({"F" + std::to_string(i), 220});
  std::vector<std::string> records;
  for (int r = 0; r < 4; ++r) {
    std::string record;
    for (int i = 0; i < 100; ++i) {
      std::string f(220, ' ');
      for (int k = 0; k < (i * 7 + r * 13) % 220; ++k) f[static_cast<std::size_t>(k)] = kThaiBytes[static_cast<std::size_t>(k + r) % kThaiBytes.size()];
      record += f;
    }
    records.push_back(record);
  }
  expect_reads_as_reference(testing::make_dbf(fields, records), true, "22,000-byte records");
}

TEST(TableReaderReference, TextLinesOfAwkwardCells) {
  std::mt19937 random(4407);
  // Cells of Thai letters, other UTF-8, ASCII and nothing, of every length
  // around the sixteen-byte blocks and the block-copy limit.
  auto cell = [&]() {
    std::string c;
    const int kind = static_cast<int>(random() % 6);
    const std::size_t n = random() % 70;
    for (std::size_t i = 0; i < n; ++i) {
      if (kind == 0) break;                                      // empty
      if (kind == 1) c.push_back(static_cast<char>('A' + i % 26));  // ASCII
      if (kind == 2) c += kThaiLetters.substr(3 * (random() % 6), 3);
      if (kind == 3) c += random() % 3 ? kThaiLetters.substr(3 * (random() % 6), 3) : std::string(1, ' ');
      if (kind == 4) c += std::vector<std::string>{"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE0\xB8\xBF"}[random() % 4];
      if (kind == 5) c += i % 4 ? std::string(1, ' ') : kThaiLetters.substr(0, 3);
    }
    return c;
  };
  std::string text = "C0|C1|C2|C3|C4|C5\n";
  for (int line = 0; line < 300; ++line) {
    const int cells = 1 + static_cast<int>(random() % 9);  // ragged rows
    for (int c = 0; c < cells; ++c) text += (c ? "|" : "") + cell();
    if (line % 17 == 5) text += "\r";
    text += "\n";
    if (line % 29 == 7) text += line % 2 ? "   \r\n" : "\n";  // blank lines
  }
  ASSERT_TRUE(is_valid_utf8(text));
  expect_reads_as_reference(text, false, "awkward cells");
  expect_reads_as_reference(text + "A|\xE0\xB8\x81|", false, "awkward cells, last line without a line feed");
  expect_reads_as_reference("\xEF\xBB\xBF" + text + "\r\n", false, "awkward cells, byte-order mark and CRLF");
}

TEST(TableReaderReference, TextThaiRunsAcrossBlockBoundaries) {
  // A run of n Thai letters after k ASCII bytes, for every n and k up to
  // two blocks, valid and with the run broken by a bad byte at each place.
  std::string valid = "A|B\n", broken = "A|B\n";
  for (std::size_t k = 0; k < 20; ++k)
    for (std::size_t n = 1; n < 12; ++n) {
      std::string run;
      for (std::size_t i = 0; i < n; ++i) run += kThaiLetters.substr(3 * ((i + k) % 6), 3);
      const std::string line = std::string(k, 'x') + run + "|" + run + std::string(k % 3, ' ');
      valid += line + "\n";
      std::string bad = line;
      bad[k + (n * 5 + k) % (3 * n)] = 'z';  // a lead or continuation byte gone
      broken += bad + "\n";
    }
  expect_reads_as_reference(valid, false, "Thai runs");
  ASSERT_FALSE(is_valid_utf8(broken));
  expect_reads_as_reference(broken, false, "broken Thai runs");
  // One bad byte, anywhere in a run of twelve letters, in text otherwise
  // valid: found, and the whole text read in the code page.
  std::string run;
  for (std::size_t i = 0; i < 12; ++i) run += kThaiLetters.substr(3 * (i % 6), 3);
  for (std::size_t k = 0; k < 17; ++k)
    for (std::size_t at = 0; at < run.size(); ++at) {
      std::string line = std::string(k, 'x') + run + "|" + run;
      line[k + at] = at % 2 ? 'z' : '\xC0';  // never valid in UTF-8
      const std::string text = valid + line + "\n" + run + "\n";
      ASSERT_FALSE(is_valid_utf8(text));
      expect_table(parse_text_table(text, IngestLimits{}), reference_text(text),
                   "a bad byte " + std::to_string(at) + " bytes into a run after " + std::to_string(k));
    }
}

TEST(TableReaderReference, TextSequencesAtBlockEdgesAndLineEnds) {
  // Lines are looked at 64 bytes at a time, and a line of ASCII and Thai
  // letters alone is taken as valid UTF-8 without a second look: every
  // other sequence, valid or not, must still be told apart exactly, where a
  // letter is cut by a block's edge, by the line's end (before a line feed,
  // a carriage return, or the end of the text) or begins the next line.
  const std::vector<std::string> sequences = {
      "\xE0\xB8\x81",      // Thai
      "\xE0\xB9\xBF",      // the last code point Thai letters reach
      "\xE0\xB8\x80",      // the first
      "\xE0\xBA\x81",      // Lao: valid, not Thai
      "\xC3\xA9",          // two bytes
      "\xF0\x9F\x98\x80",  // four bytes
      "\xE0\xB8",          // Thai cut short
      "\xE0",              // a lead byte alone
      "\xB8\x81",          // continuation bytes alone
      "\xE0\xB8\xC0",      // not a continuation byte
      "\xE0\xB8\x7F",      // ASCII where a continuation byte belongs
      "\xE0\x9F\x80",      // overlong
      "\xED\xA0\x80",      // a surrogate
      "\xE0\xB8\x81\xB8",  // a letter and a stray continuation byte
  };
  const std::string letter = "\xE0\xB8\x81";
  for (const std::string& s : sequences)
    for (const std::size_t at : {0, 1, 2, 13, 60, 61, 62, 63, 64, 65, 125, 126, 127, 128}) {
      // After `at` bytes of the line: letters up to there, a bar, ASCII.
      std::string head;
      while (head.size() + 3 <= at) head += letter;
      head += std::string(at - head.size(), 'x');
      const std::string name = ::testing::PrintToString(s) + " after " + std::to_string(at) + " bytes";
      expect_reads_as_reference("A|B\n1|" + head + s + "|tail\n2|x\n", false, name + ", mid-line");
      expect_reads_as_reference("A|B\n1|" + head + s + "\n2|x\n", false, name + ", before a line feed");
      expect_reads_as_reference("A|B\n1|" + head + s + "\r\n2|x\n", false, name + ", before CR LF");
      expect_reads_as_reference("A|B\n1|" + head + s, false, name + ", at the end of the text");
      expect_reads_as_reference("A|B\n1|" + head + "\n" + s + "|x\n", false, name + ", starting the next line");
    }
}

TEST(TableReaderReference, TextLinesTooLongForNarrowOffsets) {
  std::string text = "A|B\n";
  for (int line = 0; line < 3; ++line) {
    for (int c = 0; c < 20; ++c)
      text += (c ? "|" : "") + std::string(3500 + static_cast<std::size_t>(line), static_cast<char>('a' + c));
    text += "\nshort|row\n";
  }
  expect_reads_as_reference(text, false, "70,000-byte lines");
}

}  // namespace
}  // namespace kavrin::ingest
