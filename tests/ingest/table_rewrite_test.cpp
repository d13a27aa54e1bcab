// A table read for a rewrite and written back: every row no change touches
// is the file's bytes again, whatever they hold; the bytes the code page
// leaves undefined counted when a table is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "ingest/ingest_testutil.h"
#include "ingest/table_bytes.h"
#include "ingest/table_checks.h"
#include "ingest/table_reader.h"
#include "ingest/table_writer.h"
#include "platform/cp874.h"

namespace kavrin::ingest {
namespace {

using testing::make_dbf;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

using Change = std::function<void(TableFile&)>;

// Every byte code page 874 leaves undefined, in byte order.
std::string undefined_bytes() {
  std::string out;
  for (int b = 0x80; b < 0x100; ++b)
    if (platform::cp874_to_unicode(static_cast<std::uint8_t>(b)) == 0xFFFD) out.push_back(static_cast<char>(b));
  return out;
}

std::string cp874(std::string_view text) { return encode_thai_single_byte(text); }

// The file `name` holding `bytes`, read for a rewrite, changed, and written
// back (a dBase file dated 2024-01-02).
Result<std::string, TableWriteError> rewritten(std::string_view name, const std::string& bytes, const Change& change) {
  ScratchDir dir;
  write_file(dir / name, bytes);
  auto table = read_table_for_rewrite(dir / name, {}, IngestLimits{}.max_file_bytes);
  EXPECT_TRUE(table.ok()) << table.error();
  if (!table.ok()) return Err{TableWriteError{table.error(), std::nullopt, {}}};
  change(*table);
  return encode_rewritten_table(name, *table, 124, 1, 2);
}

void set(TableFile& t, std::size_t row, std::size_t column, std::string_view text) { t.rows.set_cell(row, column, text); }

TEST(TableRewrite, TextRowsNoChangeTouchesKeepTheirBytes) {
  const std::string odd = undefined_bytes();
  ASSERT_EQ(odd.size(), 31u);
  struct Case {
    std::string name;
    std::string file;
    std::string source;
    Change change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"TIS-620: undefined bytes in an untouched row and in an untouched cell of the changed one", "IDX.txt",
       cp874("AN|DIAG|DXTYPE|DRDX\r\n1|J189|1|ว1") + odd + "\r\n1|A419|2|" + odd + cp874("ก\r\n2|I10|1|ว2\r\n"),
       [](TableFile& t) { set(t, 1, 1, "A410"); },
       cp874("AN|DIAG|DXTYPE|DRDX\r\n1|J189|1|ว1") + odd + "\r\n1|A410|2|" + odd + cp874("ก\r\n2|I10|1|ว2\r\n")},
      {"UTF-8: a CR LF row among LF rows keeps its line end", "IDX.txt",
       "AN|DIAG|DXTYPE\n1|J189|1\r\n1|A419|2\n2|I10|1\n", [](TableFile& t) { set(t, 2, 1, "I100"); },
       "AN|DIAG|DXTYPE\n1|J189|1\r\n1|A419|2\n2|I100|1\n"},
      {"UTF-8: the changed CR LF row takes the line end used most", "IDX.txt",
       "AN|DIAG|DXTYPE\n1|J189|1\r\n1|A419|2\n2|I10|1\n", [](TableFile& t) { set(t, 0, 1, "J180"); },
       "AN|DIAG|DXTYPE\n1|J180|1\n1|A419|2\n2|I10|1\n"},
      {"TIS-620: lone carriage returns", "IDX.txt", cp874("AN|DIAG|DRDX\r1|J189|ว1\r1|A419|ว2\r"),
       [](TableFile& t) { set(t, 1, 1, "A410"); }, cp874("AN|DIAG|DRDX\r1|J189|ว1\r1|A410|ว2\r")},
      {"UTF-8: lone carriage returns, a row added", "IDX.txt", "AN|DIAG|DRDX\r1|J189|ว1\r1|A419|ว2\r",
       [](TableFile& t) { t.rows.push_back({"1", "E119", "ว2"}); },
       "AN|DIAG|DRDX\r1|J189|ว1\r1|A419|ว2\r1|E119|ว2\r"},
      {"UTF-8: the byte-order mark", "IDX.txt", "\xEF\xBB\xBF" "AN|DIAG\n1|J189\n1|A419\n",
       [](TableFile& t) { set(t, 0, 1, "J180"); }, "\xEF\xBB\xBF" "AN|DIAG\n1|J180\n1|A419\n"},
      {"TIS-620: a byte-order mark the reader dropped", "IDX.txt", "\xEF\xBB\xBF" + cp874("AN|DIAG|DRDX\n1|J189|ว1\n"),
       [](TableFile& t) { set(t, 0, 1, "J180"); }, "\xEF\xBB\xBF" + cp874("AN|DIAG|DRDX\n1|J180|ว1\n")},
      {"no final line end: the last row changed", "IDX.txt", "AN|DIAG\r\n1|J189\r\n2|I10",
       [](TableFile& t) { set(t, 1, 1, "I100"); }, "AN|DIAG\r\n1|J189\r\n2|I100"},
      {"no final line end: a row added after the last", "IDX.txt", "AN|DIAG\r\n1|J189\r\n2|I10",
       [](TableFile& t) { t.rows.push_back({"2", "E119"}); }, "AN|DIAG\r\n1|J189\r\n2|I10\r\n2|E119"},
      {"a header without a line end, a row added", "IDX.txt", "AN|DIAG",
       [](TableFile& t) { t.rows.push_back({"2", "E119"}); }, "AN|DIAG\n2|E119"},
      {"blank lines kept, a row removed", "IDX.txt", "AN|DIAG\n\n1|J189\n \t\n2|I10\n\n",
       [](TableFile& t) { remove_table_rows(t, {0}); }, "AN|DIAG\n\n \t\n2|I10\n\n"},
      {"a short row left alone, rows added after a removal", "IPD.txt", "AN|HN|WARD\r\nA1|H1\r\nA2|H2|W\r\n",
       [](TableFile& t) {
         remove_table_rows(t, {1});
         t.rows.push_back({"A3", "H3", "W"});
       },
       "AN|HN|WARD\r\nA1|H1\r\nA3|H3|W\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = rewritten(c.file, c.source, c.change);
    ASSERT_TRUE(written.ok()) << written.error().text;
    EXPECT_EQ(::testing::PrintToString(*written), ::testing::PrintToString(c.want));
    // Nothing changed: the file's bytes exactly.
    auto same = rewritten(c.file, c.source, [](TableFile&) {});
    ASSERT_TRUE(same.ok()) << same.error().text;
    EXPECT_EQ(*same, c.source);
  }
}

// A dBase descriptor's type byte and its FoxPro field offset.
void set_field(std::string& dbf, std::size_t field, char type, std::uint32_t displacement = 0) {
  const std::size_t at = 32 + 32 * field;
  dbf[at + 11] = type;
  for (int i = 0; i < 4; ++i) dbf[at + 12 + i] = static_cast<char>((displacement >> (8 * i)) & 0xFF);
}

void put_u32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// `dbf` as a rewrite dated 2024-01-02 with `records` records writes its header.
std::string dated(std::string dbf, std::uint32_t records) {
  dbf[1] = 124;
  dbf[2] = 1;
  dbf[3] = 2;
  put_u32(dbf, 4, records);
  return dbf;
}

TEST(TableRewrite, DbaseRecordsNoChangeTouchesKeepTheirBytes) {
  const std::string odd = undefined_bytes();
  // AN C(3), DIAG C(5), DXTYPE N(2), DRDX C(31): a deleted record, bytes
  // the code page leaves undefined, a language byte, an end marker with
  // something after it.
  const std::vector<testing::DbfField> fields = {{"AN", 3}, {"DIAG", 5}, {"DXTYPE", 2}, {"DRDX", 31}};
  std::string source = make_dbf(fields,
                                {"1  J189  1" + odd.substr(0, 30) + "X", "1  A419  2" + cp874("ว"), "9  Z000  9",
                                 "1  E119  2" + odd.substr(0, 10) + cp874("ก"), "2  I10   1" + odd.substr(10, 20)},
                                "  *  ");
  set_field(source, 2, 'N');
  source[29] = 0x57;
  source += "\x1A" "after the end";
  const std::size_t head = 32 * 4 + 33, record = 1 + 3 + 5 + 2 + 31;
  auto record_at = [&](const std::string& file, std::size_t i) { return file.substr(head + i * record, record); };

  // One cell changed: that field alone, aligned as its type has it.
  auto changed = rewritten("IDX.DBF", source, [](TableFile& t) {
    set(t, 1, 1, "A410");
    set(t, 1, 2, "3");
  });
  ASSERT_TRUE(changed.ok()) << changed.error().text;
  std::string want = dated(source, 5);
  want.replace(head + record + 4, 7, "A410  3");
  EXPECT_EQ(::testing::PrintToString(*changed), ::testing::PrintToString(want));

  // A row removed, one added (a copy of the first, as an added diagnosis
  // row is made): before the deleted record that follows the rows, the
  // added row's copied cells the first row's own bytes.
  auto moved = rewritten("IDX.DBF", source, [](TableFile& t) {
    remove_table_rows(t, {2});
    t.rows.push_back(t.rows[0].to_strings());
    t.origins.push_back({0, true});
    set(t, 3, 1, "E119");
  });
  ASSERT_TRUE(moved.ok()) << moved.error().text;
  std::string added = record_at(source, 0);
  added.replace(4, 5, "E119 ");
  // The deleted record stays where it was; the removed one (the fourth)
  // goes.
  want = dated(source.substr(0, head), 5) + record_at(source, 0) + record_at(source, 1) + record_at(source, 2) +
         record_at(source, 4) + added + source.substr(head + 5 * record);
  EXPECT_EQ(::testing::PrintToString(*moved), ::testing::PrintToString(want));

  // A value wider than its field widens the field in every record (numbers
  // padded on the left), and FoxPro's field offsets follow.
  std::string foxpro = source;
  set_field(foxpro, 0, 'C', 1);
  set_field(foxpro, 1, 'C', 4);
  set_field(foxpro, 2, 'N', 9);
  set_field(foxpro, 3, 'C', 11);
  auto widened = rewritten("IDX.DBF", foxpro, [](TableFile& t) {
    set(t, 0, 1, "J18901");
    set(t, 0, 2, "100");
  });
  ASSERT_TRUE(widened.ok()) << widened.error().text;
  want = dated(foxpro.substr(0, head), 5);
  want[10] = static_cast<char>(record + 2);
  set_field(want, 1, 'C', 4);
  want[32 + 32 + 16] = 6;
  set_field(want, 2, 'N', 10);
  want[32 + 64 + 16] = 3;
  set_field(want, 3, 'C', 13);
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string r = record_at(foxpro, i);
    want += i == 0 ? r.substr(0, 4) + "J18901" + "100" + r.substr(11) : r.substr(0, 9) + " " + " " + r.substr(9);
  }
  want += foxpro.substr(head + 5 * record);
  EXPECT_EQ(::testing::PrintToString(*widened), ::testing::PrintToString(want));

  auto same = rewritten("IDX.DBF", source, [](TableFile&) {});
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, dated(source, 5));
}

// The export says which table, admission and cell it could not write, in
// English and in Thai, and writes nothing.
TEST(TableRewrite, AValueTheTableCannotHoldIsRefusedNamingTheTableTheAnAndTheCell) {
  struct Case {
    std::string name;
    std::string file;
    std::string source;
    Change change;
    std::string english;
    std::string thai;
  };
  const std::string dbf = make_dbf({{"AN", 3}, {"DIAG", 5}, {"DATE", 8}}, {"A1 J189 20240101"});
  std::string dated_dbf = dbf;
  set_field(dated_dbf, 2, 'D');
  const std::vector<Case> cases = {
      {"TIS-620 text: a letter outside the code page", "IDX.txt", cp874("AN|DIAG|DRDX\r\nA1|J189|ว1\r\n"),
       [](TableFile& t) { set(t, 0, 1, "É119"); },
       "IDX.txt: AN A1, column DIAG: \"É119\" cannot be written in TIS-620 (the Thai code page 874)",
       "IDX.txt: AN A1 ช่อง DIAG: เขียน \"É119\" เป็นรหัสภาษาไทย TIS-620 ไม่ได้"},
      {"dBase: a byte the code page leaves undefined, copied", "IDX.DBF", dbf,
       [](TableFile& t) { set(t, 0, 1, "J\xEF\xBF\xBD"); },
       "IDX.DBF: AN A1, column DIAG: \"J\xEF\xBF\xBD\" cannot be written in TIS-620 (the Thai code page 874)",
       "IDX.DBF: AN A1 ช่อง DIAG: เขียน \"J\xEF\xBF\xBD\" เป็นรหัสภาษาไทย TIS-620 ไม่ได้"},
      {"UTF-8 text: a bar", "IDX.txt", "AN|DIAG\nA1|J189\n", [](TableFile& t) { set(t, 0, 1, "J1|89"); },
       "IDX.txt: AN A1, column DIAG: \"J1|89\" holds a bar or a line break, which would split the row",
       "IDX.txt: AN A1 ช่อง DIAG: \"J1|89\" มีขีดตั้ง (|) หรือการขึ้นบรรทัดใหม่ ซึ่งจะแยกแถว"},
      {"UTF-8 text: a line break in an added row without an AN", "IPD.txt", "HN|WARD\nH1|W\n",
       [](TableFile& t) { t.rows.push_back({"H2", "W\r2"}); },
       "IPD.txt: row 2, column WARD: \"W\r2\" holds a bar or a line break, which would split the row",
       "IPD.txt: แถว 2 ช่อง WARD: \"W\r2\" มีขีดตั้ง (|) หรือการขึ้นบรรทัดใหม่ ซึ่งจะแยกแถว"},
      {"dBase: a date field cannot widen", "IPD.DBF", dated_dbf, [](TableFile& t) { set(t, 0, 2, "2024-01-01"); },
       "IPD.DBF: AN A1, column DATE: \"2024-01-01\" does not fit the field's 8 bytes",
       "IPD.DBF: AN A1 ช่อง DATE: \"2024-01-01\" ยาวเกินความกว้างของฟิลด์ 8 ไบต์"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir / c.file, c.source);
    auto table = read_table_for_rewrite(dir / c.file, {}, IngestLimits{}.max_file_bytes);
    ASSERT_TRUE(table.ok()) << table.error();
    c.change(*table);
    auto written = write_table_file(dir / c.file, *table);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().text, c.english);
    EXPECT_EQ(written.error().thai, c.thai);
    EXPECT_EQ(read_file(dir / c.file), c.source);
  }
}

// The bytes are split as the reader splits them; a file whose rows the
// split cannot find as the reader found them is never written from them.
TEST(TableRewrite, TheSplitFindsTheRowsTheReaderReads) {
  const TableBytes text = split_text_table_bytes("\xEF\xBB\xBF" "A|B\r\n\n1|2\r3|4\n \n5|6", false);
  EXPECT_EQ(text.head_content, 6u);
  EXPECT_EQ(text.head, 8u);
  ASSERT_EQ(text.rows.size(), 3u);
  EXPECT_EQ(text.rows[0].begin, 9u);
  EXPECT_EQ(text.rows[0].content_end, 12u);
  EXPECT_EQ(text.rows[0].end, 13u);
  EXPECT_EQ(text.rows[2].end, text.bytes.size());
  // Three LF, one CR LF, one CR: LF is used most.
  EXPECT_EQ(text.line_end, "\n");
  EXPECT_EQ(split_text_table_bytes("A\r\nB\rC\rD\r\n", false).line_end, "\r\n");  // a tie: the first met
  // A code page line of the no-break space alone is blank.
  EXPECT_EQ(split_text_table_bytes("A\n\xA0\n1\n", true).rows.size(), 1u);
  EXPECT_EQ(split_text_table_bytes("A\n\xC2\xA0\n1\n", false).rows.size(), 1u);

  auto damaged = split_dbf_table_bytes(make_dbf({{"AN", 3}}, {"A1"}, "", -1, 9), "T.dbf");
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error(), "T.dbf: DBF header is not usable");
}

// Every byte the code page leaves undefined, wherever it is, is counted
// once when the table is read, and said in both languages; a UTF-8 table's
// own U+FFFD is text, not such a byte.
TEST(UndefinedBytes, AreCountedWhenTheTableIsReadAndSaid) {
  struct Case {
    std::string name;
    Result<TableFile, std::string> table;
    std::uint64_t count;
  };
  const std::string thai_text = encode_thai_single_byte("AN|WARDDSC\nA1|อายุรกรรม\n");
  const std::string dbf = make_dbf({{"AN", 3}, {"WARD\xDB", 8}}, {"A1 \x81\x8D\x9F \xA1", "A2 \xFF"});
  const std::vector<Case> cases = {
      {"text, in the header and a cell", parse_text_table("AN|WARD\xFC\nA1|\xDC\xDD\xDE x\n", {}), 4},
      {"text, none", parse_text_table(thai_text, {}), 0},
      {"dBase, in a field name and records", parse_dbf_table("T.dbf", dbf, {}), 5},
      {"dBase read in parts", parse_dbf_table("T.dbf", dbf, {}, {.threads = 3, .min_part_bytes = 1}), 5},
      {"UTF-8 text holding U+FFFD", parse_text_table("AN|WARD\nA1|\xEF\xBF\xBD\n", {}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.table.ok()) << c.table.error();
    EXPECT_EQ(c.table->undefined_bytes, c.count);
    std::vector<SetNote> notes = table_notes("IDX", *c.table);
    const auto said = std::find_if(notes.begin(), notes.end(),
                                   [](const SetNote& n) { return n.english.find("does not define") != std::string::npos; });
    if (c.count == 0) {
      EXPECT_EQ(said, notes.end());
      continue;
    }
    ASSERT_NE(said, notes.end());
    EXPECT_EQ(said->english,
              fmt::format("IDX: {} byte(s) that TIS-620 does not define, kept as they are", c.count));
    EXPECT_EQ(said->thai, fmt::format("IDX: มี {} ไบต์ที่ TIS-620 ไม่ได้กำหนดไว้ เก็บไว้ตามเดิม", c.count));
  }
}

}  // namespace
}  // namespace kavrin::ingest
