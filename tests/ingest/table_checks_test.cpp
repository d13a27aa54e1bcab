// The checks a read claim table passes before it is used, and the notes on
// the cells it holds that could not be read.
#include "ingest/table_checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ingest/ingest_testutil.h"
#include "ingest/table_reader.h"
#include "ingest/table_writer.h"

namespace kavrin::ingest {
namespace {

TableFile text_table(const std::string& text) {
  auto t = parse_text_table(text, {});
  EXPECT_TRUE(t.ok()) << t.error();
  return t.ok() ? std::move(t).value() : TableFile{};
}

std::vector<std::string> english(const std::vector<SetNote>& notes) {
  std::vector<std::string> out;
  for (const SetNote& n : notes) out.push_back(n.english);
  return out;
}

TEST(TableChecks, TablesWithoutTheColumnsTheyAreReadByAreRefused) {
  struct Case {
    std::string kind;
    std::string text;
    std::optional<TableFault> fault;
  };
  const Case cases[] = {
      {"IDX", "HN|DIAG|DXTYPE\nH1|J189|1\n", TableFault{"no AN column", "ไม่มีคอลัมน์ AN"}},
      {"CHA", "HN|CHRGITEM|AMOUNT\nH1|11|100\n", TableFault{"no AN column", "ไม่มีคอลัมน์ AN"}},
      {"IDX", "AN|CODE\nA1|J189\n",
       TableFault{"no DIAG column, no DXTYPE column", "ไม่มีคอลัมน์ DIAG, ไม่มีคอลัมน์ DXTYPE"}},
      {"DRU", "AN|AMOUNT\nA1|2\n", TableFault{"no DID, DIDNAME or DIDSTD column", "ไม่มีคอลัมน์ DID, DIDNAME หรือ DIDSTD"}},
      {"INS", "CID|INSCL\n1|UCS\n", TableFault{"no AN or HN column", "ไม่มีคอลัมน์ AN หรือ HN"}},
      {"IPD", "AN|DATEADM\nA1|20240101\n", TableFault{"no HN column", "ไม่มีคอลัมน์ HN"}},
      {"PAT", "CID|DOB\n1|20000101\n", TableFault{"no HN column", "ไม่มีคอลัมน์ HN"}},
      // ADP needs both its quantity and its rate: neither stands in for the other.
      {"ADP", "AN|TYPE|CODE|QTY\nA1|3|X1|1\n", TableFault{"no RATE column", "ไม่มีคอลัมน์ RATE"}},
      {"ADP", "AN|TYPE|CODE|RATE\nA1|3|X1|500\n", TableFault{"no QTY column", "ไม่มีคอลัมน์ QTY"}},
      // Names as the readers take them: trimmed, any case; one drug code of three.
      {"IDX", " an |Diag|dxtype\nA1|J189|1\n", std::nullopt},
      {"DRU", "AN|DIDSTD|AMOUNT\nA1|S1|2\n", std::nullopt},
      {"INS", "HN|INSCL\nH1|UCS\n", std::nullopt},
      // Without rows nothing is lost; the out-patient tables are not read.
      {"IDX", "HN\n", std::nullopt},
      {"OPD", "SEQ\n1\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + ": " + c.text);
    EXPECT_EQ(missing_columns(c.kind, text_table(c.text)), c.fault);
  }
}

TEST(TableChecks, AColumnNamedTwiceIsRefusedNamingIt) {
  EXPECT_EQ(duplicate_column(text_table("AN|HN| an \nA1|H1|A2\n")),
            (TableFault{"column AN appears twice in the header", "หัวตารางมีคอลัมน์ AN ซ้ำกัน"}));
  EXPECT_EQ(duplicate_column(text_table("AN|DROP|DROPID\n")),
            (TableFault{"columns DROP and DROPID are the same column", "คอลัมน์ DROP และ DROPID เป็นคอลัมน์เดียวกัน"}));
  // Empty names (trailing bars) name no column.
  EXPECT_EQ(duplicate_column(text_table("AN|HN||\nA1|H1||\n")), std::nullopt);
}

TEST(TableChecks, AHeaderRowInMidFileIsFoundAndItsLineNamed) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string text;
    std::optional<std::size_t> row;
    std::optional<std::uint64_t> line;
  };
  const Case cases[] = {
      {"HN|AN\nH1|A1\nHN|AN\nH2|A2\n", 1, 3},
      // A second export appended whole: its byte-order mark and header.
      {bom + "HN|AN\nH1|A1\n\n" + bom + "HN|AN\r\nH2|A2\r\n", 1, 4},
      {"HN|AN\rH1|A1\r \rH2|A2\r hn | an \r", 2, 5},
      {"HN|AN\nH1|A1\nHN|AN|X\nHN\n", std::nullopt, std::nullopt},
      // A second export that lists the columns in another order, in any
      // case, with its mark: its rows would read with AN and HN exchanged.
      {"HN|AN|DATEADM\nH1|A1|20240101\nAN|HN|DATEADM\nA2|H2|20240102\n", 1, 3},
      {"HN|AN|DATEADM\nH1|A1|20240101\n" + bom + "dateadm| Hn |an\r\n", 1, 3},
      {"AN|DROPID|OPER\nA1|D1|9904\noper|drop|an\n", 1, 3},
      // The names, but one of them twice and one not at all; or a data row
      // that happens to begin with a column's letter.
      {"HN|AN|DATEADM\nH1|A1|20240101\nAN|AN|HN\nDATEADM|H2|A2\n", std::nullopt, std::nullopt},
      // Empty names match empty cells only where every name is among them.
      {"AN|HN|\nA1|H1|\n|HN|AN\n", 1, 3},
      {"|\nx|y\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const std::optional<std::size_t> row = repeated_header_row(text_table(c.text));
    EXPECT_EQ(row, c.row);
    if (row) {
      EXPECT_EQ(line_of_row(c.text, *row), c.line);
    }
  }
  EXPECT_EQ(repeated_header_fault(8).english, "the header row appears again at line 8: give one export at a time");
}

TEST(TableChecks, UnreadableValuesAreCountedOncePerTable) {
  // Three amounts the reader counts as 0, a refund, and CHA rows that read.
  const TableFile cha = text_table(
      "AN|CHRGITEM|AMOUNT\nA1|11|100.00\nA1|12|\nA1|13|-5\nA1|14|15,643.00\nA1|15| 1e309 \nA2|11|nan\nA2|12|7\n");
  EXPECT_EQ(english(table_notes("CHA", cha)),
            (std::vector<std::string>{"CHA: 3 amount(s) could not be read and count as 0 (first: row 4, \"15,643.00\")",
                                      "CHA: 1 amount(s) are negative (first: row 3, \"-5\")"}));
  // Twelve Buddhist-era dates (a day that does not exist included), two
  // dates no calendar has, six that read.
  std::string ipd = "AN|HN|DATEADM|DATEDSC\n";
  for (int i = 0; i < 6; ++i) ipd += "A" + std::to_string(i) + "|H|2567023" + std::to_string(i % 2) + "|25670301\n";
  ipd += "B1|H|20240230|2024-03-01\nB2|H|2024|\nB3|H|20240301|20240302\nB4|H|20240101|20240103\n";
  const std::vector<SetNote> notes = table_notes("IPD", text_table(ipd));
  EXPECT_EQ(english(notes), (std::vector<std::string>{
                                "IPD: 2 date(s) could not be read (first: row 7, \"20240230\")",
                                "IPD: 12 date(s) look like Buddhist-era years (first: 25670230)"}));
  EXPECT_EQ(notes[1].thai, "IPD: วันที่ 12 ค่าดูเป็นปีพุทธศักราช (ค่าแรก: 25670230)");
  EXPECT_EQ(notes[1].kind, "IPD");
  // Day counts, and cells a bar inside a text cell pushed along.
  EXPECT_EQ(english(table_notes("LVD", text_table("AN|QTYDAY\nA1|2\nA1|1.5\nA2|x\n"))),
            (std::vector<std::string>{"LVD: 2 day count(s) could not be read and are left out (first: row 2, \"1.5\")"}));
  EXPECT_EQ(english(table_notes("IPD", text_table("AN|HN|WARDDSC|DEPT\nA1|H1|w|01\nA2|H2|a|b|02\n"))),
            (std::vector<std::string>{
                "IPD: 1 row(s) have more cells than the header, so their later cells may have moved (first: row 2)"}));
  // A sound table, and columns of tables whose cells are not read as values.
  EXPECT_TRUE(table_notes("CHA", text_table("AN|CHRGITEM|AMOUNT\nA1|11|1.5\nA1|12| 3 \n")).empty());
  EXPECT_TRUE(table_notes("OPD", text_table("HN|DATEOPD\nH1|25670101\n")).empty());
}

// The stays the stay rules count as one day are counted, each once and
// apart from the dates the notes before count: a Buddhist-era or
// unreadable date is no stay rule's.
TEST(TableChecks, StaysThatCountAsOneDayAreCountedOnceEach) {
  const TableFile ipd = text_table(
      "AN|HN|DATEADM|DATEDSC\n"
      "A1|H|20240105|20240107\n"
      "A2|H|20240105|20240103\n"
      "A3|H|20240105|\n"
      "A4|H|2024-01-05|  20240101 \n"
      "A5|H|20240105|25670101\n"
      "A6|H|25670105|\n"
      "A7|H|2024-01-32|20240101\n"
      "A8|H||20240101\n"
      "A9|H|20240105|20240105\n");
  const std::vector<SetNote> notes = table_notes("IPD", ipd);
  EXPECT_EQ(english(notes),
            (std::vector<std::string>{
                "IPD: 1 date(s) could not be read (first: row 7, \"2024-01-32\")",
                "IPD: 2 date(s) look like Buddhist-era years (first: 25670101)",
                "IPD: 2 row(s) have a discharge date (DATEDSC) before the admission date (DATEADM), so the stay counts "
                "as 1 day (first: row 2)",
                "IPD: 1 row(s) have no discharge date (DATEDSC), so the stay counts as 1 day (first: row 3)"}));
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[3].thai, "IPD: 1 แถวไม่มีวันจำหน่าย (DATEDSC) จึงนับวันนอนเป็น 1 วัน (แถวแรก: แถว 3)");
  // Only IPD has stays.
  EXPECT_TRUE(table_notes("OPD", text_table("HN|DATEADM|DATEDSC\nH1|20240105|\n")).empty());
}

TEST(TableChecks, ALargeTableLookedAtInRangesGivesWhatOneThreadDoes) {
  // Rows in ranges on several threads: the first unreadable cell and the
  // first repeated header are the first in row order, counts are totals.
  std::string text = "AN|CHRGITEM|AMOUNT\n";
  for (int r = 1; r <= 100'000; ++r) {
    const bool bad = r == 40'000 || r == 70'001 || r == 99'000;
    text += r == 80'000 ? "an|chrgitem|amount\n" : "A" + std::to_string(r) + "|11|" + (bad ? "1,000" : "5.00") + "\n";
  }
  const TableFile table = text_table(text);
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const ReadOptions options{.threads = threads};
    EXPECT_EQ(english(table_notes("CHA", table, options)),
              (std::vector<std::string>{"CHA: 4 amount(s) could not be read and count as 0 (first: row 40000, \"1,000\")"}));
    EXPECT_EQ(repeated_header_row(table, options), 79'999u);
  }
}

// Charges, quantities and prices are never negative; an admission weight
// is a newborn's, in kilograms or grams, never below 0 nor above the
// heaviest birth weight in grams.
TEST(TableChecks, ValuesThatCannotBeAreCountedOncePerTable) {
  struct Case {
    std::string kind, text;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"DRU", "AN|DID|AMOUNT\nA1|D1|2\nA1|D2|-5\nA2|D3|-0.5\n", {"DRU: 2 amount(s) are negative (first: row 2, \"-5\")"}},
      {"ADP", "AN|TYPE|CODE|QTY|RATE\nA1|1|C|1|10\nA1|1|C|1|-10\nA2|1|C|-1|10\n",
       {"ADP: 2 amount(s) are negative (first: row 2, \"-10\")"}},
      {"IPD", "AN|HN|ADM_W\nA1|H1|-1\nA2|H2|1e308\nA3|H3|3.2\nA4|H4|3200\nA5|H5|0\nA6|H6|\nA7|H7|11000\nA8|H8|11000.5\n",
       {"IPD: 3 admission weight(s) are negative or beyond any birth weight (first: row 1, \"-1\")"}},
      {"CHA", "AN|CHRGITEM|AMOUNT\nA1|11|0\nA1|12|-0\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(english(table_notes(c.kind, text_table(c.text))), c.notes);
  }
  EXPECT_EQ(table_notes("IPD", text_table("AN|HN|ADM_W\nA1|H1|-1\n"))[0].thai,
            "IPD: น้ำหนักแรกรับ 1 ค่าติดลบหรือเกินน้ำหนักแรกเกิดที่เป็นไปได้ (ค่าแรก: แถว 1, \"-1\")");
}

// `text` (ASCII) in UTF-16 or UTF-32 of the given byte order.
std::string wide(std::string_view text, int unit, bool big_endian) {
  std::string out;
  for (char c : text) {
    std::string code(static_cast<std::size_t>(unit), '\0');
    code[big_endian ? code.size() - 1 : 0] = c;
    out += code;
  }
  return out;
}

TEST(TableChecks, TextInAnEncodingTheReaderDoesNotReadIsNamed) {
  const std::string table = "AN|DIAG|DXTYPE\r\n670000001|J189|1\r\n";
  const std::string utf8 = "AN|DID|DIDNAME\n1|D1|ยาอะม็อกซี่\n1|D2|พาราเซตามอล\n";
  // Thai in the code page, a row of it in a table otherwise in UTF-8, and
  // the other way about; lines end at LF, CR LF or a lone CR.
  const std::string thai_row = encode_thai_single_byte("1|D3|ยาแก้ไอ\n");
  struct Case {
    std::string name, bytes;
    std::optional<std::string> fault;
  };
  const Case cases[] = {
      {"UTF-16 LE with its mark", "\xFF\xFE" + wide(table, 2, false), "IDX is in UTF-16 LE: save it in UTF-8 or TIS-620"},
      {"UTF-16 LE", wide(table, 2, false), "IDX is in UTF-16 LE: save it in UTF-8 or TIS-620"},
      {"UTF-16 BE with its mark", "\xFE\xFF" + wide(table, 2, true), "IDX is in UTF-16 BE: save it in UTF-8 or TIS-620"},
      {"UTF-16 BE", wide(table, 2, true), "IDX is in UTF-16 BE: save it in UTF-8 or TIS-620"},
      {"UTF-32 LE with its mark", std::string("\xFF\xFE\0\0", 4) + wide(table, 4, false),
       "IDX is in UTF-32 LE: save it in UTF-8 or TIS-620"},
      {"UTF-32 LE", wide(table, 4, false), "IDX is in UTF-32 LE: save it in UTF-8 or TIS-620"},
      {"UTF-32 BE with its mark", std::string("\0\0\xFE\xFF", 4) + wide(table, 4, true),
       "IDX is in UTF-32 BE: save it in UTF-8 or TIS-620"},
      {"UTF-32 BE", wide(table, 4, true), "IDX is in UTF-32 BE: save it in UTF-8 or TIS-620"},
      {"a TIS-620 row in UTF-8", utf8 + thai_row, "IDX mixes UTF-8 and TIS-620 text (line 4): save it in one encoding"},
      {"a UTF-8 row in TIS-620, lone CRs", encode_thai_single_byte("AN|DIDNAME\r1|ยาแก้ไอ\r\r") + "1|ยาอม\r",
       "IDX mixes UTF-8 and TIS-620 text (line 4): save it in one encoding"},
      {"CR LF lines, the mark", "\xEF\xBB\xBF" "AN|DIDNAME\r\n1|ยาอม\r\n" + encode_thai_single_byte("1|ยาอม\r\n"),
       "IDX mixes UTF-8 and TIS-620 text (line 3): save it in one encoding"},
      {"wholly UTF-8", utf8, std::nullopt},
      {"wholly TIS-620", encode_thai_single_byte(utf8), std::nullopt},
      // Code page text whose bytes happen to be valid UTF-8 (หก is CB A1),
      // and a mark before text in the code page.
      {"TIS-620 with a line valid as UTF-8", encode_thai_single_byte("AN|DIDNAME\n1|หก\n1|ยาแก้ไอ\n"), std::nullopt},
      {"the mark before TIS-620", "\xEF\xBB\xBF" + encode_thai_single_byte(utf8), std::nullopt},
      {"a stray NUL", std::string("AN|DIAG\n1|\0\n", 11), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<TableFault> fault = text_encoding_fault("IDX", c.bytes);
    EXPECT_EQ(fault ? std::optional(fault->english) : std::nullopt, c.fault);
  }
  EXPECT_EQ(text_encoding_fault("DRU", utf8 + thai_row)->thai,
            "DRU มีข้อความรหัส UTF-8 ปนกับ TIS-620 (บรรทัด 4) กรุณาบันทึกทั้งไฟล์เป็นรหัสเดียว");
  EXPECT_EQ(text_encoding_fault("IDX", wide(table, 2, false))->thai,
            "IDX บันทึกเป็นรหัส UTF-16 LE กรุณาบันทึกเป็น UTF-8 หรือ TIS-620");
}

TEST(TableChecks, TwoTablesHoldTheSameDataWhateverTheirForm) {
  const TableFile text = text_table("AN|HN|DIAG\nA1|H1|J189\nA2|H2|\n");
  const auto dbf = parse_dbf_table("T.dbf", testing::make_dbf({{"hn", 3}, {"an", 3}, {"DIAG", 5}}, {"H1 A1 J189 ", "H2 A2      "}), {});
  ASSERT_TRUE(dbf.ok());
  struct Case {
    std::string name;
    TableFile other;
    bool same;
  };
  const Case cases[] = {
      {"the same bytes", text_table("AN|HN|DIAG\nA1|H1|J189\nA2|H2|\n"), true},
      {"as dBase, the columns in another order", *dbf, true},
      {"in the code page, blanks and CR LF, a short row", text_table(encode_thai_single_byte("an|HN|DIAG\r\nA1 | H1|J189\r\nA2|H2\r\n")), true},
      {"a cell of its own", text_table("AN|HN|DIAG\nA1|H1|J180\nA2|H2|\n"), false},
      {"a row fewer", text_table("AN|HN|DIAG\nA1|H1|J189\n"), false},
      {"a column more", text_table("AN|HN|DIAG|DXTYPE\nA1|H1|J189|\nA2|H2||\n"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_table_content(text, c.other), c.same);
    EXPECT_EQ(same_table_content(c.other, text), c.same);
  }
}

TEST(TableChecks, ATableReadInTheCodePageSaysSo) {
  const TableFile t = text_table(encode_thai_single_byte("AN|WARDDSC\nA1|อายุรกรรม\n"));
  ASSERT_TRUE(t.form.thai_code_page);
  EXPECT_EQ(english(table_notes("IPD", t)),
            (std::vector<std::string>{"IPD: not UTF-8: read as TIS-620 (the Thai code page 874)"}));
}

}  // namespace
}  // namespace kavrin::ingest
