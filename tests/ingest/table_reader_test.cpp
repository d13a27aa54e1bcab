#include "ingest/table_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "ingest/ingest_testutil.h"

namespace kavrin::ingest {
namespace {

using testing::DbfField;
using testing::make_dbf;
using testing::ScratchDir;
using testing::write_file;

std::string join(std::vector<std::string> cells, char sep = '|') {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out.push_back(sep);
    out += cells[i];
  }
  return out;
}

std::vector<std::string> names(std::size_t n, std::string_view prefix = "C") {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::string(prefix) + std::to_string(i));
  return out;
}

std::string text_error(std::string_view bytes, const IngestLimits& limits = {}) {
  auto r = parse_text_table(bytes, limits);
  return r ? std::string("ok") : r.error();
}

TEST(IngestLimits, ShippedValuesAreTheDocumentedOnes) {
  IngestLimits l;
  EXPECT_EQ(l.max_file_bytes, 67'108'864u);
  EXPECT_EQ(l.max_set_bytes, 268'435'456u);
  EXPECT_EQ(l.max_set_cells, 8'000'000u);
  EXPECT_EQ(l.max_table_rows, 500'000u);
  EXPECT_EQ(l.max_table_columns, 256u);
  EXPECT_EQ(l.max_table_cells, 2'000'000u);
  EXPECT_EQ(l.max_entries, 5000u);
  EXPECT_EQ(l.max_cell_bytes, 4096u);
  EXPECT_EQ(l.max_id_cell_bytes, 64u);
  EXPECT_EQ(l.max_patient_bytes, 8'388'608u);
  EXPECT_EQ(l.max_records_bytes, 536'870'912u);
}

TEST(TextReader, HeaderRowRules) {
  EXPECT_EQ(text_error(""), "no header row");
  EXPECT_EQ(text_error("\xEF\xBB\xBF"), "no header row");

  auto t = parse_text_table("AN|HN", {});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->columns, (std::vector<std::string>{"AN", "HN"}));
  EXPECT_TRUE(t->rows.empty());
  EXPECT_EQ(t->bytes, 5u);

  // The byte-order mark is dropped, but the header is otherwise untouched.
  auto bom = parse_text_table("\xEF\xBB\xBF an | HN\n1|2\n", {});
  ASSERT_TRUE(bom);
  EXPECT_EQ(bom->columns, (std::vector<std::string>{" an ", " HN"}));

  // An empty first line is still the header: one column with an empty name.
  auto blank = parse_text_table("\nA|B\n", {});
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->columns, (std::vector<std::string>{""}));
  EXPECT_EQ(blank->rows.size(), 1u);
}

TEST(TextReader, LineEndsBlankLinesAndRaggedRows) {
  auto lf = parse_text_table("AN|HN\n1| 2 \n\n   \t\n3|4|5\n6", {});
  auto crlf = parse_text_table("AN|HN\r\n1| 2 \r\n\r\n   \t\r\n3|4|5\r\n6", {});
  ASSERT_TRUE(lf);
  ASSERT_TRUE(crlf);
  EXPECT_EQ(lf->rows, crlf->rows);
  EXPECT_EQ(lf->columns, crlf->columns);
  const std::vector<std::vector<std::string>> rows = {{"1", " 2 "}, {"3", "4", "5"}, {"6"}};
  EXPECT_EQ(lf->rows, rows);
  // 2 + 3 + max(1, 2).
  EXPECT_EQ(lf->cells, 7u);
  // A line of only no-break spaces (U+00A0, U+3000) is blank too.
  auto nbsp = parse_text_table("A\n\xC2\xA0\xE3\x80\x80\nx\n", {});
  ASSERT_TRUE(nbsp);
  EXPECT_EQ(nbsp->rows.size(), 1u);
}

TEST(TextReader, TextThatIsNotUtf8IsReadInTheThaiCodePage) {
  // Thai as most hospital systems write it: code page 874, where "ก" is
  // 0xA1, which is not UTF-8. The whole table is read in the code page, as
  // dBase tables are, and says so for its rewrite.
  auto t = parse_text_table("N|W\r\n\xA1\xA2x\xE0\xB8|\xC7\r\n", {});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rows[0].to_strings(), (std::vector<std::string>{"กขxเธ", "ว"}));
  EXPECT_EQ(t->bytes, 14u);
  EXPECT_EQ(t->form, (TextForm{.thai_code_page = true, .crlf = true}));
  // UTF-8 reads as it always did, and so keeps the default form.
  auto utf8 = parse_text_table("N|W\r\nกข|ว\r\n", {});
  ASSERT_TRUE(utf8);
  EXPECT_EQ(utf8->rows[0].to_strings(), (std::vector<std::string>{"กข", "ว"}));
  EXPECT_EQ(utf8->form, TextForm{});
  // A byte-order mark before bytes that are not UTF-8 is dropped, not read
  // as three Thai characters of the first name.
  auto marked = parse_text_table("\xEF\xBB\xBF" "AN|W\n1|\xC7\n", {});
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->columns, (std::vector<std::string>{"AN", "W"}));
  EXPECT_EQ(marked->rows[0][1], "ว");
  EXPECT_EQ(marked->form, (TextForm{.thai_code_page = true, .crlf = false}));
}

TEST(TextReader, ALoneCarriageReturnEndsALine) {
  // LF, CR LF and a lone CR all end a line: three rows, not one row with a
  // carriage return inside a cell. A carriage return that ends the text
  // ends its last line.
  for (const std::string& text : {std::string("AN|HN\nA1|H1\rA2|H2\r\nA3|H3\r"), std::string("AN|HN\rA1|H1\rA2|H2\rA3|H3"),
                                  std::string("AN|HN\r\nA1|H1\r\rA2|H2\nA3|H3\n")}) {
    auto t = parse_text_table(text, {});
    ASSERT_TRUE(t) << ::testing::PrintToString(text);
    EXPECT_EQ(t->columns, (std::vector<std::string>{"AN", "HN"})) << ::testing::PrintToString(text);
    EXPECT_EQ(t->rows, (std::vector<std::vector<std::string>>{{"A1", "H1"}, {"A2", "H2"}, {"A3", "H3"}}))
        << ::testing::PrintToString(text);
    EXPECT_EQ(t->bytes, text.size());
    EXPECT_EQ(t->form, TextForm{});
  }
}

TEST(TextReader, InvalidSequencesAmongThaiAreFoundAnywhere) {
  // A cell of Thai letters (three bytes each) after 0 to 17 ASCII bytes, so
  // that what follows them falls at every place of a sixteen-byte block,
  // then a sequence and more Thai. Valid text stays as it is; text with an
  // invalid sequence anywhere is read whole in the code page.
  const std::string thai = "\xE0\xB8\x81\xE0\xB8\x82\xE0\xB9\x80\xE0\xB8\xAD\xE0\xB9\x84";
  struct Sequence {
    std::string bytes;
    bool valid;
  };
  const Sequence sequences[] = {
      {"", true},
      {"\xE0\xBA\x81", true},       // Lao: valid, not Thai
      {"\xC3\xA9", true},            // two-byte character
      {"\xF0\x9F\x98\x80", true},    // four-byte character
      {"\xE0\xB8", false},           // Thai cut short
      {"\xE0\xB8\xC0", false},       // not a continuation byte
      {"\xE0\x80\x81", false},       // overlong
      {"\xA1", false},               // code page 874 byte
      {"\xBF", false},               // lone continuation byte
  };
  for (std::size_t ascii = 0; ascii <= 17; ++ascii)
    for (const auto& s : sequences)
      for (const bool at_end : {false, true}) {
        const std::string cell = std::string(ascii, 'a') + thai + s.bytes + (at_end ? "" : thai + "z");
        auto t = parse_text_table("AN|X\n1|" + cell + "\n2|" + thai + "\n", {});
        ASSERT_TRUE(t) << t.error();
        ASSERT_EQ(t->row_count(), 2u);
        EXPECT_EQ(t->rows[0][1], s.valid ? cell : decode_thai_single_byte(cell))
            << ascii << " ASCII bytes, sequence " << ::testing::PrintToString(s.bytes) << (at_end ? " at the end" : "");
        EXPECT_EQ(t->rows[1][1], s.valid ? thai : decode_thai_single_byte(thai));
        EXPECT_EQ(t->form.thai_code_page, !s.valid);
      }
}

TEST(TextReader, LimitsAtTheirBoundary) {
  IngestLimits small;
  small.max_table_rows = 3;
  small.max_table_cells = 8;
  // Cell limits that short lines reach.
  IngestLimits short_cells;
  short_cells.max_cell_bytes = 20;
  short_cells.max_id_cell_bytes = 5;
  const std::string x20(20, 'x'), x21(21, 'x');
  struct Case {
    std::string name;
    std::string bytes;
    IngestLimits limits;
    std::string expected;
  };
  const std::string name64(64, 'n'), name65(65, 'n');
  const std::vector<Case> cases = {
      {"header name 64", name64 + "|B\n", {}, "ok"},
      {"header name 65", name65 + "|B\n", {}, "ชื่อคอลัมน์ในไฟล์ยาวเกินกำหนด"},
      {"256 header cells", join(names(256)) + "\n", {}, "ok"},
      {"257 header cells", join(names(257)) + "\n", {}, "จำนวนคอลัมน์ในไฟล์เกินกำหนด"},
      {"256 row cells", "A\n" + join(names(256)) + "\n", {}, "ok"},
      {"257 row cells", "A\n" + join(names(257)) + "\n", {}, "จำนวนคอลัมน์ในไฟล์เกินกำหนด"},
      {"256 one-byte row cells", "A\n" + join(std::vector<std::string>(256, "x")) + "\n", {}, "ok"},
      {"257 one-byte row cells", "A\n" + join(std::vector<std::string>(257, "x")) + "\n", {}, "จำนวนคอลัมน์ในไฟล์เกินกำหนด"},
      {"257 one-byte row cells after a long cell", "A\n" + join(std::vector<std::string>(257, "x")) + "|" + x21 + "\n",
       short_cells, "จำนวนคอลัมน์ในไฟล์เกินกำหนด"},
      {"short cells at their limits", "AN|B\n12345|" + x20 + "|" + x20 + "\r\n", short_cells, "ok"},
      {"short AN cell one past", "AN|B\n123456|x\n", short_cells, "ค่าในคอลัมน์ของไฟล์ยาวเกินกำหนด"},
      {"short cell one past", "AN|B\n1|" + x21 + "\n", short_cells, "ค่าในคอลัมน์ของไฟล์ยาวเกินกำหนด"},
      {"short cell beyond the header one past", "AN|B\n1|x|" + x21 + "\r\n", short_cells,
       "ค่าในคอลัมน์ของไฟล์ยาวเกินกำหนด"},
      {"short cell one past, last line without a feed", "AN|B\n1|x\n2|" + x21, short_cells,
       "ค่าในคอลัมน์ของไฟล์ยาวเกินกำหนด"},
      {"cell 4096", "A\n" + std::string(4096, 'x') + "\n", {}, "ok"},
      {"cell 4097", "A\n" + std::string(4097, 'x') + "\n", {}, "ค่าในคอลัมน์ของไฟล์ยาวเกินกำหนด"},
      {"cell 4097 beyond header", "A\n|" + std::string(4097, 'x') + "\n", {}, "ค่าในคอลัมน์ของไฟล์ยาวเกินกำหนด"},
      {"AN cell 64", "X| an \n|" + std::string(64, '1') + "\n", {}, "ok"},
      {"AN cell 65", "X| an \n|" + std::string(65, '1') + "\n", {}, "ค่าในคอลัมน์ของไฟล์ยาวเกินกำหนด"},
      {"HN cell 65", "HN\n" + std::string(65, '1') + "\n", {}, "ค่าในคอลัมน์ของไฟล์ยาวเกินกำหนด"},
      {"other cell 65", "HNX\n" + std::string(65, '1') + "\n", {}, "ok"},
      // Thai: 22 characters of 3 UTF-8 bytes = 66 bytes.
      {"Thai AN cell 66 bytes", "AN\n" + [] { std::string s; for (int i = 0; i < 22; ++i) s += "ก"; return s; }() + "\n", {}, "ค่าในคอลัมน์ของไฟล์ยาวเกินกำหนด"},
      {"3 rows", "A|B\n1\n2\n3\n", small, "ok"},
      {"4 rows", "A|B\n1\n2\n3\n4\n", small, "จำนวนแถวในไฟล์เกินกำหนด"},
      {"blank lines do not count", "A\n1\n\n \n2\n3\n\n", small, "ok"},
      {"8 cells", "A|B\n1|2|3\n4|5|6|7|8\n", small, "ok"},
      {"9 cells", "A|B\n1|2|3\n4|5|6|7|8|9\n", small, "ข้อมูลในตารางมีจำนวนมากเกินกำหนด"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(c.bytes, c.limits), c.expected) << c.name;
}

TEST(DbfReader, DamagedHeadersGiveTheirTexts) {
  const std::vector<DbfField> one = {{"AN", 5}};
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  const std::vector<DbfField> two = {{"AN", 3}, {"HN", 4}};
  std::string no_fields(32, '\0');
  no_fields[8] = 33;  // header length 33, record length 1
  no_fields[10] = 1;
  no_fields.push_back(0x0D);
  std::string only_end_marker = make_dbf({}, {});
  std::string zero_record = make_dbf(one, {"12345"}, "", -1, 0);
  std::string short_header = make_dbf(one, {}, "", 32);
  std::string beyond_file = make_dbf(one, {}, "", 400);
  beyond_file.resize(100);
  const std::vector<Case> cases = {
      {"empty", "", "T.dbf: not a DBF (file shorter than its header)"},
      {"31 bytes", std::string(31, '\x03'), "T.dbf: not a DBF (file shorter than its header)"},
      {"header length 32", short_header, "T.dbf: DBF header is not usable"},
      {"header length 0", make_dbf(one, {}, "", 0), "T.dbf: DBF header is not usable"},
      {"record length 0", zero_record, "T.dbf: DBF header is not usable"},
      {"file shorter than header", beyond_file, "T.dbf: DBF header is not usable"},
      {"no descriptor fits", no_fields, "T.dbf: DBF declares no fields"},
      {"end marker first", only_end_marker, "T.dbf: DBF declares no fields"},
      // Out of step with the fields: every record would be read misaligned.
      {"record length 1 short", make_dbf(two, {"abcdefg"}, "", -1, 1 + 7 - 1), "T.dbf: DBF header is not usable"},
      {"record length 1 long", make_dbf(two, {"abcdefg"}, "", -1, 1 + 7 + 1), "T.dbf: DBF header is not usable"},
      {"header length inside a descriptor", make_dbf(two, {"abcdefg"}, "", 32 + 32 + 16),
       "T.dbf: DBF header is not usable"},
      {"header length at a descriptor's end", make_dbf(two, {"abcdefg"}, "", 32 + 32),
       "T.dbf: DBF header is not usable"},
  };
  for (const auto& c : cases) {
    auto r = parse_dbf_table("T.dbf", c.bytes, {});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
  }
}

TEST(DbfReader, RoomAfterTheDescriptorsIsKept) {
  // Some writers leave room after the descriptors' end mark (a backlink):
  // the records start at the header length all the same.
  std::string bytes = make_dbf({{"AN", 3}, {"HN", 4}}, {"A01H001", "A02H002"}, "", 32 + 64 + 1 + 263);
  auto t = parse_dbf_table("T.dbf", bytes, {});
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->rows, (std::vector<std::vector<std::string>>{{"A01", "H001"}, {"A02", "H002"}}));
}

TEST(DbfReader, RecordsComeFromTheFileSizeAndFlags) {
  std::vector<std::string> recs;
  for (int i = 0; i < 12; ++i) recs.push_back(std::to_string(100 + i));
  std::string bytes = make_dbf({{"an", 3}}, recs, "  *");
  bytes[4] = 10;  // a header that declares fewer records: all are read
  bytes.append("12");  // a trailing partial record is ignored
  auto t = parse_dbf_table("T.dbf", bytes, {});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rows.size(), 11u);
  EXPECT_EQ(t->rows[1][0], "101");
  EXPECT_EQ(t->rows[2][0], "103");
  EXPECT_EQ(t->cells, 11u);
  EXPECT_EQ(t->bytes, bytes.size());

  std::string stop = make_dbf({{"AN", 3}}, {"1", "2", "3"}, "  \x1A");
  auto s = parse_dbf_table("T.dbf", stop, {});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->rows, (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
}

TEST(DbfReader, FieldNamesAndCells) {
  // Lower-case NUL-padded name, a Thai name, a name with blanks, a blank
  // field, trimming of blanks and of 0xA0.
  std::string bytes = make_dbf({{"an", 5}, {"\xA1\xA2", 4}, {" x ", 3}, {"LATE", 4}},
                               {"  7  \xA1\xA2 \xA0-\xA0-"});
  auto t = parse_dbf_table("T.dbf", bytes, {});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->columns, (std::vector<std::string>{"AN", "กข", "X", "LATE"}));
  ASSERT_EQ(t->rows.size(), 1u);
  EXPECT_EQ(t->rows[0], (std::vector<std::string>{"7", "กข", "-\xC2\xA0-", ""}));
}

TEST(DbfReader, LimitsAreCheckedOnTheComputedCounts) {
  std::vector<DbfField> f256, f257;
  for (int i = 0; i < 257; ++i) {
    (i < 256 ? f256 : f257).push_back({"F" + std::to_string(i), 1});
  }
  f257.insert(f257.begin(), f256.begin(), f256.end());
  EXPECT_TRUE(parse_dbf_table("T.dbf", make_dbf(f256, {"x"}), {}));
  auto over = parse_dbf_table("T.dbf", make_dbf(f257, {"x"}), {});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "จำนวนคอลัมน์ในไฟล์เกินกำหนด");

  IngestLimits l;
  l.max_table_rows = 3;
  l.max_table_cells = 6;
  const std::vector<DbfField> two = {{"A", 1}, {"B", 1}};
  EXPECT_TRUE(parse_dbf_table("T.dbf", make_dbf(two, {"ab", "ab", "ab"}), l));
  // Deleted records still count: the count comes from the size.
  auto rows = parse_dbf_table("T.dbf", make_dbf(two, {"ab", "ab", "ab", "ab"}, "****"), l);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "จำนวนแถวในไฟล์เกินกำหนด");
  const std::vector<DbfField> three = {{"A", 1}, {"B", 1}, {"C", 1}};
  auto cells = parse_dbf_table("T.dbf", make_dbf(three, {"abc", "abc", "abc"}), l);
  ASSERT_FALSE(cells);
  EXPECT_EQ(cells.error(), "ข้อมูลในตารางมีจำนวนมากเกินกำหนด");

  // Cell length in decoded UTF-8: 22 Thai bytes become 66 bytes in an AN.
  auto thai_an = parse_dbf_table("T.dbf", make_dbf({{"AN", 22}}, {std::string(22, '\xA1')}), {});
  ASSERT_FALSE(thai_an);
  EXPECT_EQ(thai_an.error(), "ค่าในคอลัมน์ของไฟล์ยาวเกินกำหนด");
  EXPECT_TRUE(parse_dbf_table("T.dbf", make_dbf({{"AN", 21}}, {std::string(21, '\xA1')}), {}));
  EXPECT_TRUE(parse_dbf_table("T.dbf", make_dbf({{"OTHER", 65}}, {std::string(65, '1')}), {}));
}

TEST(DbfReader, HugeDeclaredSizesAreRefusedBeforeReading) {
  // Maximal header and record lengths in a file that holds neither.
  std::string bytes = make_dbf({{"A", 255}}, {}, "", 0xFFFF, 0xFFFF);
  bytes.resize(40);
  auto r = parse_dbf_table("T.dbf", bytes, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "T.dbf: DBF header is not usable");
}

// The declared record count (bytes 4-7) set to `records`.
std::string declaring(std::string dbf, std::uint32_t records) {
  for (int i = 0; i < 4; ++i) dbf[4 + i] = static_cast<char>(records >> (8 * i) & 0xFF);
  return dbf;
}

// A file holding fewer records than its header declares lost the rest; one
// holding more, or an end mark, reads as it always did.
TEST(DbfReader, AFileHoldingFewerRecordsThanItsHeaderDeclaresIsCutShort) {
  const std::vector<DbfField> fields = {{"AN", 3}, {"HN", 2}};
  auto records = [](int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(fmt::format("{:03}H{}", i, i % 10));
    return out;
  };
  const std::string twenty = make_dbf(fields, records(20));
  const std::size_t header = 32 + 64 + 1, record = 6;
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;  // after the path; none: read, with `rows` rows
    std::size_t rows = 0;
  };
  const Case cases[] = {
      {"20 declared, 10 and a half held", twenty.substr(0, header + 10 * record + 3),
       ": its header declares 20 records but the file holds 10: the file is cut short"},
      {"4,294,967,295 declared, 1 held", declaring(make_dbf(fields, records(1)), 0xFFFFFFFF),
       ": its header declares 4294967295 records but the file holds 1: the file is cut short"},
      {"89 declared, 53 and a half held", declaring(make_dbf(fields, records(53)), 89) + "054",
       ": its header declares 89 records but the file holds 53: the file is cut short"},
      {"2 declared, only the header", declaring(make_dbf(fields, {}), 2),
       ": its header declares 2 records but the file holds 0: the file is cut short"},
      {"20 declared and held", twenty, "", 20},
      {"10 declared, 20 held", declaring(twenty, 10), "", 20},
      {"none declared", declaring(twenty, 0), "", 20},
      {"20 declared, held, and the end mark after them", twenty + "\x1A", "", 20},
      {"3 declared and held, the third an end mark", make_dbf(fields, records(3), "  \x1A"), "", 2},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In memory, and from a file read a window at a time.
    write_file(dir / "T.dbf", c.bytes);
    const std::pair<Result<TableFile, std::string>, std::string> reads[] = {
        {parse_dbf_table("T.dbf", c.bytes, {}), "T.dbf"},
        {read_table_file(dir / "T.dbf", {}, IngestLimits{}.max_file_bytes, {.window_bytes = 64}),
         (dir / "T.dbf").string()}};
    for (const auto& [t, path] : reads) {
      if (c.error.empty()) {
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(t->rows.size(), c.rows);
      } else {
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error(), path + c.error);
      }
    }
  }
}

TEST(DbfReader, EveryTruncationOfAValidFileIsHandled) {
  std::vector<std::string> recs;
  for (int i = 0; i < 20; ++i) recs.push_back("A" + std::to_string(i) + "\xA1\xA2 HN" + std::to_string(i));
  std::string full = make_dbf({{"AN", 6}, {"NAME", 4}, {"HN", 5}}, recs, "  *");
  const std::size_t header = 32 + 3 * 32 + 1, record = 16;
  for (std::size_t n = 0; n <= full.size(); ++n) {
    auto r = parse_dbf_table("T.dbf", std::string_view(full).substr(0, n), {});
    if (n == full.size()) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->rows.size(), 19u);
    } else if (n >= header) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), fmt::format("T.dbf: its header declares 20 records but the file holds {}: the file is cut short",
                                       (n - header) / record));
    } else {
      ASSERT_FALSE(r);
    }
  }
}

TEST(ReadTableFile, CapAndBudgetAtTheirBoundary) {
  ScratchDir dir;
  const std::string content = "AN|HN\n1|2\n";  // 10 bytes
  write_file(dir / "IPD.txt", content);
  IngestLimits l;
  l.max_file_bytes = 10;
  EXPECT_TRUE(read_table_file(dir / "IPD.txt", l, 1000));
  l.max_file_bytes = 9;
  auto file_cap = read_table_file(dir / "IPD.txt", l, 1000);
  ASSERT_FALSE(file_cap);
  EXPECT_EQ(file_cap.error(), "ไฟล์ใหญ่เกินขนาดที่โปรแกรมรองรับ");
  l.max_file_bytes = 100;
  EXPECT_TRUE(read_table_file(dir / "IPD.txt", l, 10));
  auto budget = read_table_file(dir / "IPD.txt", l, 9);
  ASSERT_FALSE(budget);
  EXPECT_EQ(budget.error(), "ขนาดข้อมูลรวมของชุดไฟล์เกินกำหนด");
}

TEST(ReadTableFile, ExtensionChoosesTheReader) {
  ScratchDir dir;
  std::string dbf = make_dbf({{"AN", 3}}, {"1"});
  write_file(dir / "IPD.DbF", dbf);
  write_file(dir / "IPD.dat", "AN\n1\n");
  auto d = read_table_file(dir / "IPD.DbF", {}, 1 << 20);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->columns, std::vector<std::string>{"AN"});
  EXPECT_EQ(d->bytes, dbf.size());
  auto t = read_table_file(dir / "IPD.dat", {}, 1 << 20);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rows, (std::vector<std::vector<std::string>>{{"1"}}));
  // A dBase header message names the path as given.
  write_file(dir / "BAD.dbf", "short");
  auto bad = read_table_file(dir / "BAD.dbf", {}, 1 << 20);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (dir / "BAD.dbf").string() + ": not a DBF (file shorter than its header)");
}

TEST(ReadTableFile, NonPlainFilesAreRefusedWithoutBlocking) {
  ScratchDir dir;
  write_file(dir / "real.txt", "AN\n1\n");
  std::filesystem::create_symlink(dir / "real.txt", dir / "IPD.txt");
  std::filesystem::create_directory(dir / "IDX.txt");
  ASSERT_EQ(::mkfifo((dir / "IOP.txt").c_str(), 0600), 0);
  // A FIFO without a writer would block a plain open for ever; the whole
  // test would hang instead of failing. None of them is "too large".
  for (const char* name : {"IPD.txt", "IDX.txt", "IOP.txt"}) {
    auto r = read_table_file(dir / name, {}, IngestLimits{}.max_file_bytes);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), (dir / name).string() + " is not a regular file") << name;
  }
  auto dev = read_table_file("/dev/zero", {}, IngestLimits{}.max_file_bytes);
  ASSERT_FALSE(dev);
  EXPECT_EQ(dev.error(), "/dev/zero is not a regular file");
  // With a set's budget below the file limit the message stays the same.
  auto budgeted = read_table_file(dir / "IDX.txt", {}, 10);
  ASSERT_FALSE(budgeted);
  EXPECT_EQ(budgeted.error(), (dir / "IDX.txt").string() + " is not a regular file");
}

// Paths in messages are displayed text: a folder named in code page 874
// gives U+FFFD, not bytes a JSON reader refuses.
TEST(ReadTableFile, MessagesShowPathsAsValidText) {
  ScratchDir dir;
  const std::filesystem::path thai = dir / "\xA2\xE9\xCD";
  std::filesystem::create_directories(thai);
  const std::string shown = dir.path().string() + "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
  EXPECT_EQ(read_table_file(thai / "IPD.txt", {}, 1 << 20).error(),
            "อ่าน " + shown + "/IPD.txt ไม่ได้: No such file or directory");
  write_file(thai / "IPD.dbf", "short");
  EXPECT_EQ(read_table_file(thai / "IPD.dbf", {}, 1 << 20).error(),
            shown + "/IPD.dbf: not a DBF (file shorter than its header)");
}

TEST(ReadTableFile, MissingFileNamesPathAndReason) {
  ScratchDir dir;
  auto r = read_table_file(dir / "IPD.txt", {}, 1 << 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "อ่าน " + (dir / "IPD.txt").string() + " ไม่ได้: No such file or directory");
}

TEST(ReadTableFile, CheckCellLength) {
  IngestLimits l;
  EXPECT_TRUE(check_cell_length(l, std::nullopt, 4096));
  EXPECT_FALSE(check_cell_length(l, std::nullopt, 4097));
  EXPECT_TRUE(check_cell_length(l, " hn\t", 64));
  auto r = check_cell_length(l, " hn\t", 65);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ค่าในคอลัมน์ของไฟล์ยาวเกินกำหนด");
  EXPECT_TRUE(check_cell_length(l, "ANX", 65));
}

}  // namespace
}  // namespace kavrin::ingest
