/*
 * Checks how claim tables are written as dBase files and as pipe-delimited text, and how rows are
 * matched and removed. The encoder tests compare exact bytes for a given date; the file tests
 * write into a scratch folder, where the path's extension picks the format, and read the result
 * back. Text keeps cells as they are, while dBase goes through code page 874 and loses outer
 * blanks and foreign characters, so expected_after_dbf works out what a dBase round trip should
 * return.
 */
#include "ingest/table_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "ingest/ingest_testutil.h"
#include "ingest/table_reader.h"
#include "ingest/unicode_text.h"
#include "platform/faulty_file_system.h"
#include "synth_claims.h"

namespace kavrin::ingest {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Each byte must decode to exactly one character, or the encoded text would not be 256 bytes long
// and encoded[b] would no longer belong to byte b.
TEST(CodePage874, EveryByteDecodesAndEncodesBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string decoded = decode_thai_single_byte(all);
  const std::string encoded = encode_thai_single_byte(decoded);
  ASSERT_EQ(encoded.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    // These ranges hold 4 + 11 + 8 + 4 + 4 = 31 bytes without a character. They decode to U+FFFD,
    // which the code page lacks, so they come back as a question mark and not as themselves.
    const bool unassigned = (b >= 0x81 && b <= 0x84) || (b >= 0x86 && b <= 0x90) ||
                            (b >= 0x98 && b <= 0x9F) || (b >= 0xDB && b <= 0xDE) || b >= 0xFC;
    const std::string one = decode_thai_single_byte(std::string(1, static_cast<char>(b)));
    if (unassigned) {
      EXPECT_EQ(one, "\xEF\xBF\xBD") << b;
      EXPECT_EQ(encoded[b], '?') << b;
    } else {
      EXPECT_EQ(static_cast<unsigned char>(encoded[b]), b) << b;
    }
  }
  EXPECT_EQ(decode_thai_single_byte("\x80\x85\x91\x92\x93\x94\x95\x96\x97\xA0\xA1\xDA\xDF\xFB"),
            "€…‘’“”•–—\xC2\xA0กฺ฿๛");
}

TEST(CodePage874, OutsideCharactersBecomeQuestionMarks) {
  // One question mark replaces a whole character, not each of its UTF-8 bytes: é takes two bytes
  // and the emoji four, yet the result is five bytes for five characters.
  EXPECT_EQ(encode_thai_single_byte("aé€ก😀"), "a?\x80\xA1?");
  // Invalid UTF-8 counts as characters outside the code page.
  EXPECT_EQ(encode_thai_single_byte("\xFF" "a\xE0\xB8"), "?a?");
  EXPECT_EQ(encode_thai_single_byte(""), "");
}

TEST(DbfWriter, EmptyTableLayout) {
  TableFile t;
  t.columns = {"AN", "HN"};
  // The three numbers are the date stored in header bytes 1 to 3: years since 1900, month and day.
  // Passing them in keeps the expected bytes independent of the clock.
  auto bytes = encode_dbf_table("T.dbf", t, 124, 1, 5);
  ASSERT_TRUE(bytes);
  // The header length (97) and record length (3) are 16-bit little-endian numbers at offsets 8 and
  // 10. Both fit in their low byte here, so the high bytes stay zero.
  std::string expected(32, '\0');
  expected[0] = 0x03;
  expected[1] = 124;
  expected[2] = 1;
  expected[3] = 5;
  expected[8] = 97;  // 32 * 2 + 33
  expected[10] = 3;  // 1 + 1 + 1
  // Each column has a 32-byte descriptor: the name from offset 0, type C at 11 and the width at
  // 16. A column without values still gets width 1.
  for (const char* name : {"AN", "HN"}) {
    std::string d(32, '\0');
    d.replace(0, 2, name);
    d[11] = 'C';
    d[16] = 1;
    expected += d;
  }
  // 0x0D ends the column descriptors and 0x1A ends the file; with no rows they stand side by side.
  expected += "\x0D\x1A";
  EXPECT_EQ(*bytes, expected);
}

TEST(DbfWriter, RecordsWidthsAndNames) {
  TableFile t;
  t.columns = {"AVERYLONGNAME", "ชื่อผู้ป่วย", "E"};
  // The first row has a fourth cell with no column, which is dropped. The second has one cell, and
  // its other fields are filled with blanks.
  t.rows = {{"1", "ก", "", "dropped"}, {"22"}};
  auto bytes = encode_dbf_table("T.dbf", t, 300, 12, 31);
  ASSERT_TRUE(bytes);
  const std::string& b = *bytes;
  EXPECT_EQ(static_cast<unsigned char>(b[1]), 255);  // the year is capped
  EXPECT_EQ(b[4], 2);
  // Names are cut to 11 encoded bytes and may fill the field with no closing zero. The Thai name
  // has 11 characters, one byte each in the code page, so it fits whole although its UTF-8 form is
  // 33 bytes.
  EXPECT_EQ(b.substr(32, 11), "AVERYLONGNA");
  EXPECT_EQ(b.substr(64, 11), std::string("\xAA\xD7\xE8\xCD\xBC\xD9\xE9\xBB\xE8\xC7\xC2"));
  // Widths count encoded bytes: ก is three bytes in UTF-8 but one here. The first column is 2 wide
  // because of 22.
  EXPECT_EQ(b[64 + 16], 1);
  EXPECT_EQ(b[32 + 16], 2);
  const std::size_t header = 32 * 3 + 33;
  // A record is a blank deletion flag plus the padded fields, 1 + 2 + 1 + 1 = 5 bytes. The first
  // is a blank, 1 and a blank, 0xA1, and a blank for the empty cell.
  EXPECT_EQ(b.substr(header), std::string(" 1 \xA1 ") + " 22  " + "\x1A");
}

TEST(DbfWriter, FieldLimitIs254EncodedBytes) {
  ScratchDir dir;
  TableFile t;
  t.columns = {"NAME"};
  // The limit applies after encoding: 254 of these letters are 762 bytes in UTF-8 but 254 in the
  // file, just within it.
  t.rows = {{repeat("ก", 254)}};
  ASSERT_TRUE(write_table_file(dir / "T.dbf", t));
  auto back = read_table_file(dir / "T.dbf", {}, IngestLimits{}.max_file_bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rows[0][0], repeat("ก", 254));

  t.rows.push_back({repeat("ก", 255)});
  const auto path = dir / "U.dbf";
  auto r = write_table_file(path, t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, path.string() + ": value in column NAME is 255 bytes, over the DBF field limit of 254");
  // The refusal must come before the target is created, so no partial table is left under its
  // name.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DbfWriter, TooWideTableIsRefused) {
  TableFile wide;
  // The header length is a 16-bit field. 2047 columns need 32 * 2047 + 33 = 65537 bytes, over
  // 65535, while 2046 need 65505 and fit. The record length of 2048 is one flag byte plus 2047
  // fields of width 1.
  for (int i = 0; i < 2047; ++i) wide.columns.push_back("C" + std::to_string(i));
  auto r = encode_dbf_table("T.dbf", wide, 124, 1, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "T.dbf: table does not fit a DBF file (2047 columns, record length 2048, 0 rows)");
  TableFile fits;
  for (int i = 0; i < 2046; ++i) fits.columns.push_back("C" + std::to_string(i));
  EXPECT_TRUE(encode_dbf_table("T.dbf", fits, 124, 1, 1));
}

TEST(TextWriter, PipeDelimitedUtf8WithOwnCellCounts) {
  ScratchDir dir;
  TableFile t;
  t.columns = {"AN", "ชื่อ"};
  // Unlike dBase, text keeps the blanks around 1, and short or long rows are neither padded nor
  // cut to the two columns.
  t.rows = {{" 1 ", "é"}, {"2"}, {"3", "4", "5"}};
  ASSERT_TRUE(write_table_file(dir / "IPD.txt", t));
  EXPECT_EQ(read_file(dir / "IPD.txt"), "AN|ชื่อ\n 1 |é\n2\n3|4|5\n");
}

TEST(TextWriter, ATableReadInTheCodePageIsWrittenBackInItsOwnBytes) {
  // As a hospital system writes it: code page 874, CR LF, Thai in cells.
  ScratchDir dir;
  for (const std::string line_end : {"\r\n", "\n"}) {
    SCOPED_TRACE(::testing::PrintToString(line_end));
    const std::string source = encode_thai_single_byte("AN|DIAG|DXTYPE|DRDX" + line_end + "A1|J189|1|ว12345" +
                                                       line_end + "A1|I10|2|ว0042" + line_end);
    write_file(dir / "IDX.txt", source);
    auto read = read_table_file(dir / "IDX.txt", {}, IngestLimits{}.max_file_bytes);
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(write_table_file(dir / "IDX.txt", *read));
    EXPECT_EQ(read_file(dir / "IDX.txt"), source);
    // A changed cell is the only change, in the code page too.
    read->rows.set_cell(1, 1, "E119");
    ASSERT_TRUE(write_table_file(dir / "IDX.txt", *read));
    std::string want = source;
    want.replace(want.find("I10"), 3, "E119");
    EXPECT_EQ(read_file(dir / "IDX.txt"), want);
  }
}

TEST(TableWriter, FailedWriteKeepsTheOldFile) {
  ScratchDir dir;
  const auto path = dir / "IPD.DBF";
  write_file(path, "old table");
  TableFile t;
  t.columns = {"AN"};
  t.rows = {{"1"}};
  // Each operation fails at its first call. The old table survives all three because the new bytes
  // go to a temporary file that replaces the target by a rename at the end.
  for (auto op : {platform::FaultyFileSystem::Op::Write, platform::FaultyFileSystem::Op::Fsync,
                  platform::FaultyFileSystem::Op::Rename}) {
    platform::FaultyFileSystem fs;
    fs.fail_at(op, 1);
    auto r = write_table_file(fs, path, t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "writing " + path.string());
    ASSERT_TRUE(r.error().cause.has_value());
    EXPECT_EQ(r.error().cause->code, EIO);
    EXPECT_EQ(read_file(path), "old table");
    // No temporary file is left beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
  }
  ASSERT_TRUE(write_table_file(path, t));
  EXPECT_EQ(read_file(path).back(), '\x1A');
}

// The cell texts a dBase round trip can keep: trimmed, characters outside
// the code page as "?".
TableFile expected_after_dbf(const TableFile& in) {
  TableFile out;
  // Column names come back trimmed and in upper case. Names are not cut to 11 bytes here, so this
  // helper suits tables with short names.
  for (const auto& c : in.columns) out.columns.push_back(upper_case_full(trim_white_space(c)));
  for (const auto& row : in.rows) {
    std::vector<std::string> r;
    // Going by the columns, not the row's own cells, gives each row the full width: missing cells
    // become empty and extra ones are dropped.
    for (std::size_t i = 0; i < in.columns.size(); ++i)
      r.emplace_back(i < row.size()
                         ? trim_white_space(decode_thai_single_byte(encode_thai_single_byte(row[i])))
                         : std::string_view());
    out.rows.push_back(std::move(r));
  }
  return out;
}

TEST(TableWriter, GeneratedExportRoundTripsInBothFormats) {
  ScratchDir dir;
  auto tables = synth::generate_claim_tables({.admissions = 60, .seed = 7});
  ASSERT_EQ(tables.size(), 16u);
  // The text file must return this cell unchanged, while the dBase file gives Zo? ก, as checked at
  // the end.
  tables["PAT"].rows.set_cell(0, 12, "  Zoë ก ");  // outside the code page, and blanks
  for (const auto& [kind, table] : tables) {
    for (const char* ext : {".dbf", ".txt"}) {
      const auto path = dir / (kind + ext);
      ASSERT_TRUE(write_table_file(path, table)) << kind;
      auto back = read_table_file(path, {}, IngestLimits{}.max_file_bytes);
      ASSERT_TRUE(back) << kind << ext << ": " << back.error();
      EXPECT_EQ(back->bytes, std::filesystem::file_size(path));
      if (std::string_view(ext) == ".txt") {
        EXPECT_EQ(back->columns, table.columns) << kind;
        EXPECT_EQ(back->rows, table.rows) << kind;
      } else {
        TableFile want = expected_after_dbf(table);
        EXPECT_EQ(back->columns, want.columns) << kind;
        EXPECT_EQ(back->rows, want.rows) << kind;
        // Each dBase record holds a field for each column, so the cell count is the full rectangle
        // even where a source row was short.
        EXPECT_EQ(back->cells, table.rows.size() * table.columns.size());
      }
    }
  }
  auto pat = read_table_file(dir / "PAT.dbf", {}, IngestLimits{}.max_file_bytes);
  ASSERT_TRUE(pat);
  EXPECT_EQ(pat->rows[0][12], "Zo? ก");
}

// An independent reader (Debian's python3-dbfread) sees the same names and
// values in a written table.
TEST(TableWriter, IndependentDbaseReaderAgrees) {
  const char* python = nullptr;
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    // The probe's exit status is zero just when this interpreter starts and can import the module,
    // so a Python without it is passed over.
    std::string probe = std::string(candidate) + " -c 'import dbfread' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) {
      python = candidate;
      break;
    }
  }
  if (!python) GTEST_SKIP() << "python3 with dbfread is not available";
  ScratchDir dir;
  auto tables = synth::generate_claim_tables({.admissions = 20, .seed = 3});
  TableFile& dru = tables["DRU"];
  // The curly quotes, dash and ellipsis exist in code page 874, so the reader's strict decoding
  // accepts them; a byte outside it would make the script fail.
  dru.rows.set_cell(0, 7, "ยา “พิเศษ” – 5 มก.…");
  ASSERT_TRUE(write_table_file(dir / "DRU.dbf", dru));
  const auto out = dir / "dbfread.txt";
  std::string cmd = std::string(python) +
                    " -c 'import sys, dbfread\n"
                    "t = dbfread.DBF(sys.argv[1], encoding=\"cp874\", char_decode_errors=\"strict\")\n"
                    "o = open(sys.argv[2], \"w\", encoding=\"utf-8\", newline=\"\")\n"
                    "o.write(\"|\".join(t.field_names) + \"\\n\")\n"
                    "[o.write(\"|\".join(r.values()) + \"\\n\") for r in t]\n' '" +
                    (dir / "DRU.dbf").string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  TableFile want = expected_after_dbf(dru);
  std::string expected;
  auto line = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) expected += (i ? "|" : "") + cells[i];
    expected += "\n";
  };
  line(want.columns);
  for (const auto& r : want.rows) line(r.to_strings());
  EXPECT_EQ(read_file(out), expected);
}

TEST(TableEditing, MatchRowsByHnSeqWithoutAn) {
  TableFile t;
  t.columns = {" hn ", "Seq", "An"};
  // Rows 0, 1 and 4 match: cells are compared trimmed, and a blank or missing AN counts as none.
  // Row 2 belongs to an admission because it has an AN.
  t.rows = {{"H1", "7", ""}, {"H1", " 7 ", "  "}, {"H1", "7", "123"}, {"H2", "7", ""},
            {"H1", "7"}, {"H1", "8", ""}};
  EXPECT_EQ(match_rows_by_hn_seq_an(t, "H1", "7"), (std::vector<std::size_t>{0, 1, 4}));
  // Without a SEQ column nothing matches, even with the right HN. A missing HN column, as in the
  // next table, reads as empty and so matches an empty HN.
  TableFile no_seq;
  no_seq.columns = {"HN", "AN"};
  no_seq.rows = {{"H1", ""}};
  EXPECT_TRUE(match_rows_by_hn_seq_an(no_seq, "H1", "7").empty());
  TableFile no_an_no_hn;
  no_an_no_hn.columns = {"SEQ"};
  no_an_no_hn.rows = {{"7"}, {"8"}};
  EXPECT_EQ(match_rows_by_hn_seq_an(no_an_no_hn, "", "7"), (std::vector<std::size_t>{0}));
}

TEST(TableEditing, RemoveRowsByPosition) {
  TableFile t;
  t.columns = {"A"};
  t.rows = {{"0"}, {"1"}, {"2"}, {"3"}};
  // Positions may come unsorted, repeated or past the end: 1 is removed once, 99 is ignored, and
  // both refer to the table before removal.
  remove_table_rows(t, {3, 1, 1, 99});
  EXPECT_EQ(t.rows, (std::vector<std::vector<std::string>>{{"0"}, {"2"}}));
}

}  // namespace
}  // namespace kavrin::ingest
