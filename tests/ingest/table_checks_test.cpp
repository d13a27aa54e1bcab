// The checks a read claim table passes before it is used, and the notes on
// the cells it holds that could not be read.
#include "ingest/table_checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

TEST(TableChecks, ATableReadInTheCodePageSaysSo) {
  const TableFile t = text_table(encode_thai_single_byte("AN|WARDDSC\nA1|อายุรกรรม\n"));
  ASSERT_TRUE(t.form.thai_code_page);
  EXPECT_EQ(english(table_notes("IPD", t)),
            (std::vector<std::string>{"IPD: not UTF-8: read as TIS-620 (the Thai code page 874)"}));
}

}  // namespace
}  // namespace kavrin::ingest
