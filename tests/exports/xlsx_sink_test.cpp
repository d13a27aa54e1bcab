/*
 * Checks the cell rules in front of a workbook sink and then the libxlsxwriter sink itself. The
 * first tests touch no file: they cut long texts and send cells through put_number and put_text
 * into a recording sink. The others open a LibxlsxwriterSink on a path in a fresh scratch folder,
 * so no test sees another's file, and look at what is left on disk, which calls are refused and
 * what the outside reader finds after a save. A sheet has to be added before the first cell.
 */
#include "exports/xlsx_sink.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "exports/libxlsxwriter_sink.h"
#include "exports/xlsx_testutil.h"

namespace kavrin::exports {
namespace {

using namespace testing;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(CellTextPrefix, CutsAtTheCellLimitWithoutSplittingACharacter) {
  const std::string thai = repeat("ก", 40000);      // 3 bytes each
  // The limit counts UTF-16 units, and 32767 is odd: 16383 pairs fill 32766 units, the last unit
  // stays free, and the expected prefix is 4 * 16383 = 65532 bytes.
  const std::string astral = repeat("😀", 20000);  // 2 UTF-16 units each
  const struct {
    const char* name;
    std::string text;
    std::string prefix;
  } cases[] = {
      {"short", "=SUM(A1)", "=SUM(A1)"},
      {"ascii at the limit", std::string(32767, 'x'), std::string(32767, 'x')},
      {"ascii over the limit", std::string(40000, 'x'), std::string(32767, 'x')},
      {"thai", thai, thai.substr(0, 3 * 32767)},
      {"astral characters count twice", astral, astral.substr(0, 4 * 16383)},
      {"an astral character that would cross the limit stays out",
       std::string(32766, 'x') + "😀" + "y", std::string(32766, 'x')},
      {"invalid bytes count one each", std::string(40000, '\xFF'), std::string(32767, '\xFF')},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_text_prefix(c.text), c.prefix) << c.name;
}

TEST(PutCells, NonFiniteNumbersBecomeADashAndLongTextsAreCut) {
  RecordingSink sink;
  ASSERT_TRUE(sink.add_sheet("S").ok());
  // A number cell cannot hold NaN or an infinity, so these two must arrive as text cells; the
  // text() checks below would see "<number>" otherwise.
  ASSERT_TRUE(put_number(sink, 1, 0, std::numeric_limits<double>::quiet_NaN(), CellFormat::Delta).ok());
  ASSERT_TRUE(put_number(sink, 1, 1, -std::numeric_limits<double>::infinity(), CellFormat::Adjrw).ok());
  ASSERT_TRUE(put_number(sink, 1, 2, -0.25, CellFormat::Delta).ok());
  ASSERT_TRUE(put_text(sink, 1, 3, std::string(40000, 'x'), CellFormat::Text).ok());
  const RecordedSheet& s = sink.sheets[0];
  EXPECT_EQ(s.text(1, 0), "-");
  EXPECT_EQ(s.at(1, 0).format, CellFormat::Delta);
  EXPECT_EQ(s.text(1, 1), "-");
  EXPECT_EQ(s.at(1, 2).number(), -0.25);
  EXPECT_EQ(s.text(1, 3).size(), kMaxCellChars);
}

std::unique_ptr<LibxlsxwriterSink> make_sink(const std::filesystem::path& path, bool constant_memory = false) {
  auto sink = LibxlsxwriterSink::create(path, {.constant_memory = constant_memory});
  EXPECT_TRUE(sink.ok()) << (sink.ok() ? "" : sink.error().to_string());
  return sink.ok() ? std::move(sink).value() : nullptr;
}

TEST(LibxlsxwriterSink, AWorkbookThatIsNotSavedLeavesTheFileAsItWas) {
  ScratchDir dir;
  write_file(dir / "summary.xlsx", "earlier export");
  {
    // Destroyed at the end of this block without save(), so the checks after it see what the
    // destructor leaves behind.
    std::unique_ptr<LibxlsxwriterSink> sink = make_sink(dir / "summary.xlsx");
    ASSERT_TRUE(sink->add_sheet("S").ok());
    ASSERT_TRUE(sink->write_text(0, 0, "x", CellFormat::Text).ok());
  }
  EXPECT_EQ(read_file(dir / "summary.xlsx"), "earlier export");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a working file was left";
}

TEST(LibxlsxwriterSink, SavingIntoARemovedFolderFailsWithTheWritingContext) {
  ScratchDir dir;
  const std::filesystem::path path = dir / "gone" / "summary.xlsx";
  std::filesystem::create_directory(dir / "gone");
  std::unique_ptr<LibxlsxwriterSink> sink = make_sink(path);
  ASSERT_TRUE(sink->add_sheet("S").ok());
  // remove() deletes an empty folder only and throws on a full one, so this also needs the sink to
  // have put nothing there before save().
  std::filesystem::remove(dir / "gone");
  auto saved = sink->save();
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().context, "writing " + path.string());
  EXPECT_TRUE(saved.error().to_string().starts_with("writing ")) << saved.error().to_string();
  EXPECT_FALSE(sink->save().ok()) << "a spent workbook is never saved later";
}

TEST(LibxlsxwriterSink, RefusesWhatTheFileFormatCannotHold) {
  ScratchDir dir;
  std::unique_ptr<LibxlsxwriterSink> sink = make_sink(dir / "s.xlsx");
  EXPECT_FALSE(sink->write_text(0, 0, "x", CellFormat::Text).ok()) << "no sheet yet";
  ASSERT_TRUE(sink->add_sheet("S").ok());
  EXPECT_FALSE(sink->add_sheet("S").ok()) << "a repeated sheet name";
  EXPECT_FALSE(sink->write_number(0, 0, std::nan(""), CellFormat::Adjrw).ok());
  // One character over the limit of 32767 is an error here; cutting is left to put_text.
  EXPECT_FALSE(sink->write_text(0, 0, std::string(32768, 'x'), CellFormat::Text).ok());
  EXPECT_FALSE(sink->write_text(kMaxSheetRows, 0, "x", CellFormat::Text).ok());
  EXPECT_FALSE(sink->write_text(0, kMaxSheetColumns, "x", CellFormat::Text).ok());
  // 70000 cut to 16 bits would be 70000 - 65536 = 4464, a column that exists.
  EXPECT_FALSE(sink->set_column(70000, 10, false).ok()) << "a column past the limit never wraps around";
}

// Texts go in as strings in both storage modes, never as formulas.
TEST(LibxlsxwriterSink, TextsThatLookLikeFormulasStayStrings) {
  for (const bool constant_memory : {false, true}) {
    ScratchDir dir;
    const std::filesystem::path path = dir / "s.xlsx";
    std::unique_ptr<LibxlsxwriterSink> sink = make_sink(path, constant_memory);
    ASSERT_TRUE(sink->add_sheet("S").ok());
    const char* texts[] = {"=1+2", "+SUM(A1:A2)", "@cmd", "-2", "0012", "1e5"};
    // Rows go up in order, as libxlsxwriter's constant memory mode needs: it writes a row out once
    // a later one begins.
    for (std::uint32_t r = 0; r < std::size(texts); ++r)
      ASSERT_TRUE(sink->write_text(r, 0, texts[r], CellFormat::Text).ok());
    ASSERT_TRUE(sink->save().ok());
    const json::Value book = inspect_workbook(path);
    const json::Value* sheet = inspected_sheet(book, "S");
    ASSERT_NE(sheet, nullptr);
    // A missing member reads as NaN, which equals nothing, so this fails then too.
    EXPECT_EQ(member_number(sheet, "formulas"), 0);
    for (std::uint32_t r = 0; r < std::size(texts); ++r) {
      const json::Value* cell = inspected_cell(*sheet, cell_ref(r, 0));
      EXPECT_EQ(member_text(cell, "value"), texts[r]);
      EXPECT_EQ(member_text(cell, "xml_type"), constant_memory ? "inlineStr" : "s") << texts[r];
    }
  }
}

}  // namespace
}  // namespace kavrin::exports
