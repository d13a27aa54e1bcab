// summary.xlsx as a spreadsheet program reads it: the files written by
// write_summary_xlsx, read back with openpyxl (tools/check_xlsx.py).
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exports/libxlsxwriter_sink.h"
#include "exports/summary_workbook.h"
#include "exports/xlsx_testutil.h"

namespace kavrin::exports {
namespace {

using ::testing::ElementsAre;
using namespace testing;

// libxlsxwriter stores a width w as floor(((int)(w * 7 + 0.5) + 5) / 7 * 256) / 256.
double stored_width(double w) {
  // The cast truncates before the division and 7.0 keeps that division fractional. For 34 the
  // steps are 238, 243, 34.714, 8886.86, floor 8886, and 8886 / 256 = 34.7109375. A whole width
  // therefore gains 182/256 = 0.7109375, the same for 16, 34 and 70.
  return std::floor((static_cast<int>(w * 7 + 0.5) + 5) / 7.0 * 256) / 256;
}

// A missing or non-array "sheets" gives an empty list, so the caller's ElementsAre fails with a
// readable difference instead of a null access.
std::vector<std::string> sheet_names(const json::Value& book) {
  std::vector<std::string> names;
  if (const json::Value* sheets = book.find("sheets"); sheets && sheets->is_array())
    for (const json::Value& s : sheets->as_array()) names.push_back(member_text(&s, "name"));
  return names;
}

// Null means that the sheet has no "columns" member or no entry for this letter. The pointer
// refers into the inspected book, which the tests keep in a local for as long as they use it.
const json::Value* column(const json::Value& sheet, std::string_view letter) {
  const json::Value* columns = sheet.find("columns");
  return columns ? columns->find(letter) : nullptr;
}

// Uses EXPECT and not ASSERT because a fatal assertion returns without a value and does not
// compile in a function that returns one. After a failed write the inspection still runs. The
// caller owns the folder and so decides how long the file exists.
json::Value write_and_inspect(const Export& e, const ScratchDir& dir) {
  const std::filesystem::path path = dir / "summary.xlsx";
  auto written = write_summary_xlsx(path, e.inputs());
  EXPECT_TRUE(written.ok()) << written.error().to_string();
  return inspect_workbook(path);
}

// Pins the helper to literal numbers, since the pre-audit width checks further down take their
// expected values from it.
TEST(SummaryFile, WidthsAsTheWriterStoresThem) {
  EXPECT_EQ(stored_width(34), 34.7109375);
  EXPECT_EQ(stored_width(16), 16.7109375);
  EXPECT_EQ(stored_width(70), 70.7109375);
}

TEST(SummaryFile, EmptyResultsSummarySheetLabelsZerosFormatsAndFont) {
  ScratchDir dir;
  const json::Value book = write_and_inspect(Export(), dir);
  // Nothing for the pre-audit: its sheet holds the header row alone, frozen
  // and filtered as with rows.
  EXPECT_THAT(sheet_names(book), ElementsAre(kApproved, kAll, kSummary, kPreaudit));
  const json::Value* pre = inspected_sheet(book, kPreaudit);
  ASSERT_NE(pre, nullptr);
  EXPECT_EQ(member_text(inspected_cell(*pre, "A1"), "value"), "AN");
  EXPECT_EQ(member_text(inspected_cell(*pre, "E1"), "value"), "ผลการส่งออก");
  // A null cell says that row 2 is absent from the file, which is stricter than finding an empty
  // text there.
  EXPECT_EQ(inspected_cell(*pre, "A2"), nullptr);
  EXPECT_EQ(member_text(pre, "freeze_panes"), "A2");
  EXPECT_EQ(member_text(pre, "autofilter_ref"), "A1:E1");
  const json::Value* s = inspected_sheet(book, kSummary);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(member_text(inspected_cell(*s, "A1"), "value"), "จำนวนเวชระเบียน");
  EXPECT_EQ(member_text(inspected_cell(*s, "A15"), "value"), "  - ผู้ใช้ข้าม");
  EXPECT_EQ(inspected_cell(*s, "A16"), nullptr);
  // Rows count from 1 here as in cell names, so row 9 is the row that the recorded-call tests
  // address as 8.
  for (int r = 1; r <= 15; ++r) {
    const json::Value* label = inspected_cell(*s, "A" + std::to_string(r));
    const json::Value* value = inspected_cell(*s, "B" + std::to_string(r));
    EXPECT_EQ(member_text(label, "type"), "s");
    // The null check turns a missing label into a failed expectation rather than a crash, and the
    // row number tells which label it was.
    EXPECT_TRUE(label && label->find("bold")->as_bool()) << r;
    EXPECT_EQ(member_text(value, "type"), "n") << r;
    EXPECT_EQ(member_number(value, "value"), 0) << r;
    for (const json::Value* cell : {label, value}) {
      EXPECT_EQ(member_text(cell, "font"), "Sarabun") << r;
      EXPECT_EQ(member_number(cell, "size"), 11) << r;
    }
    // The sums before and after approval (9 and 11) show four decimals, the gain between them (10)
    // also shows its sign, and the twelve counts keep the default format.
    const std::string format = r == 9 || r == 11 ? "0.0000" : r == 10 ? "+0.0000;-0.0000" : "General";
    EXPECT_EQ(member_text(value, "number_format"), format) << r;
  }
  // Bold belongs to the label column, so the value beside it must not inherit it.
  EXPECT_FALSE(inspected_cell(*s, "B1")->find("bold")->as_bool());
  EXPECT_EQ(member_number(column(*s, "A"), "width"), 34.7109375);
  EXPECT_EQ(member_number(column(*s, "B"), "width"), 16.7109375);
  // The inspector reports unfrozen panes as a null member that is present, hence is_null on the
  // found value.
  EXPECT_TRUE(s->find("freeze_panes")->is_null());

  const json::Value* approved = inspected_sheet(book, kApproved);
  ASSERT_NE(approved, nullptr);
  EXPECT_EQ(member_text(approved, "freeze_panes"), "A2");
  // Without approved rows this sheet is frozen but has no filter, unlike the pre-audit sheet,
  // which filters its header alone.
  EXPECT_TRUE(approved->find("autofilter_ref")->is_null());
}

// Two admissions whose texts, deltas and approvals each hit a rule of the file. The row numbers in
// the tests below follow from the deltas and pairs set here, so a change to either moves those
// rows.
Export file_export() {
  Export e;
  e.results = {admission("A1", {{"J189", 1}}), admission("A2", {{"J189", 1}})};
  e.results[0].suggestions = {proposal("add_sdx", {}, "E119", 0.2), proposal("add_sdx", {}, "E119", 0.1),
                              proposal("add_sdx", {}, "N185", std::numeric_limits<double>::quiet_NaN())};
  // The three rationales start with =, + and @, characters a spreadsheet could take for the start
  // of a formula.
  e.results[0].suggestions[0].rationale = "=cmd|' /C calc'!A0";
  e.results[0].suggestions[1].rationale = "+1+1";
  e.results[0].suggestions[2].rationale = "@SUM(A1)";
  e.results[1].suggestions = {proposal("remove_sdx", "I10", "")};
  // Longer than the 32767 characters an Excel cell can hold, so the text has to be cut.
  e.results[1].suggestions[0].rationale = std::string(40000, 'r');
  e.results[1].suggestions[0].origin = records::kOriginOriginalRepair;
  e.results[1].original_findings = {{"NHSO-1", "", "", "d", {"I10"}, 0, "original_rule_removal", ""}};
  // Pairs are admission index, then suggestion index. All four proposals are ticked but two are
  // applied; {0, 1} repeats E119 and {1, 0} removes I10 from an admission that has just J189.
  e.ticks = {{0, 0}, {0, 1}, {0, 2}, {1, 0}};
  e.applied = {{0, 0}, {0, 2}};
  return e;
}

TEST(SummaryFile, ProposalAndPreAuditSheetsAsTheFileHoldsThem) {
  ScratchDir dir;
  const json::Value book = write_and_inspect(file_export(), dir);
  EXPECT_THAT(sheet_names(book), ElementsAre(kApproved, kAll, kSummary, kPreaudit));

  const json::Value* approved = inspected_sheet(book, kApproved);
  ASSERT_NE(approved, nullptr);
  EXPECT_EQ(member_text(approved, "freeze_panes"), "A2");
  // Thirteen columns, A to M, and the header plus the two applied proposals give M3 as the last
  // corner.
  EXPECT_EQ(member_text(approved, "autofilter_ref"), "A1:M3");

  const json::Value* all = inspected_sheet(book, kAll);
  ASSERT_NE(all, nullptr);
  const json::Value* o = column(*all, "O");
  EXPECT_EQ(member_number(o, "width"), 70.7109375);
  // The note column keeps its width although it is hidden, so it is readable once a user unhides
  // it.
  EXPECT_TRUE(o && o->find("hidden")->as_bool());
  EXPECT_FALSE(column(*all, "N")->find("hidden")->as_bool());
  // Only the proposals with a note are taller: the second approval of E119
  // (row 4) and the removal of a code the admission does not have (row 5).
  const json::Value* heights = all->find("row_heights");
  ASSERT_TRUE(heights && heights->is_object());
  // The exact count proves that rows 2 and 3, which have no note, carry no explicit height.
  EXPECT_EQ(heights->as_object().size(), 2u);
  EXPECT_EQ(member_number(heights, "4"), 60);
  EXPECT_EQ(member_number(heights, "5"), 60);
  EXPECT_TRUE(member_text(inspected_cell(*all, "O4"), "value").starts_with("ไม่มีผล"));
  EXPECT_TRUE(inspected_cell(*all, "O4")->find("wrap")->as_bool());

  const json::Value* pre = inspected_sheet(book, kPreaudit);
  ASSERT_NE(pre, nullptr);
  const char* letters[] = {"A", "B", "C", "D", "E"};
  const double widths[] = {16, 24, 64, 42, 52};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(member_number(column(*pre, letters[i]), "width"), stored_width(widths[i]));
  EXPECT_EQ(member_text(pre, "freeze_panes"), "A2");
  EXPECT_EQ(member_text(pre, "autofilter_ref"), "A1:E2");
  EXPECT_EQ(member_number(pre->find("row_heights"), "2"), 90);
  // The finding's index 0 points at the removal in {1, 0}, which was ticked and not applied, so
  // its outcome reads as not exported.
  EXPECT_EQ(member_text(inspected_cell(*pre, "E2"), "value"), "ไม่ได้ส่งออก");
}

TEST(SummaryFile, TextsNeverBecomeFormulasLongTextsAreCutAndNaNIsADash) {
  ScratchDir dir;
  const json::Value book = write_and_inspect(file_export(), dir);
  for (const char* name : {kApproved, kAll, kSummary, kPreaudit})
    EXPECT_EQ(member_number(inspected_sheet(book, name), "formulas"), 0) << name;
  const json::Value* all = inspected_sheet(book, kAll);
  ASSERT_NE(all, nullptr);
  // Rows by delta: NaN first, then 0.2, 0.1, 0.
  const char* rationales[] = {"@SUM(A1)", "=cmd|' /C calc'!A0", "+1+1"};
  // Row 1 is the header, so i = 0 is row 2. The stored type "s" shows a shared string, which a
  // spreadsheet displays and does not evaluate.
  for (int i = 0; i < 3; ++i) {
    const json::Value* cell = inspected_cell(*all, "M" + std::to_string(i + 2));
    EXPECT_EQ(member_text(cell, "value"), rationales[i]);
    EXPECT_EQ(member_text(cell, "xml_type"), "s");
  }
  // NaN has no numeric form in a worksheet, so the cell holds a dash while keeping the number
  // format of its column.
  const json::Value* nan_delta = inspected_cell(*all, "J2");
  EXPECT_EQ(member_text(nan_delta, "value"), "-");
  EXPECT_EQ(member_text(nan_delta, "number_format"), "+0.0000;-0.0000");
  // Row 5 is the removal with delta 0, the last in the order; 40000 characters come back as 32767.
  EXPECT_EQ(member_text(inspected_cell(*all, "M5"), "value"), std::string(32767, 'r'));
}

// Large workbooks are written in the writer's constant-memory mode, where a
// row is flushed once the next one starts: the file must hold the same
// sheets, cells, formats, widths, heights, panes and filters (texts are
// stored inline there instead of as shared strings).
TEST(SummaryFile, ConstantMemoryModeWritesTheSameWorkbook) {
  ScratchDir dir;
  // One export feeds both modes, so a difference between the books can come from the mode alone.
  const Export e = file_export();
  std::vector<json::Value> books;
  for (const bool constant_memory : {false, true}) {
    const std::filesystem::path path = dir / (constant_memory ? "constant.xlsx" : "memory.xlsx");
    auto sink = LibxlsxwriterSink::create(path, {.constant_memory = constant_memory});
    ASSERT_TRUE(sink.ok()) << sink.error().to_string();
    // The first star takes the pointer out of the result and the second reaches the sink, so ok()
    // has to be checked before this line.
    auto written = write_summary_workbook(**sink, e.inputs());
    ASSERT_TRUE(written.ok()) << written.error().to_string();
    // The sink is still alive while the file is read, so this depends on the save inside
    // write_summary_workbook having completed the file.
    json::Value book = inspect_workbook(path);
    // Only the storage of texts differs: drop it before comparing.
    for (json::Value& sheet : book.as_object().at("sheets").as_array())
      for (json::Value& cell : sheet.as_object().at("cells").as_array()) {
        // Read before the erase below removes the member. The logical "type" is "s" for text in
        // both modes, while the storage is "inlineStr" in one and "s" in the other.
        const std::string stored = member_text(&cell, "xml_type");
        EXPECT_EQ(stored, constant_memory ? (member_text(&cell, "type") == "s" ? "inlineStr" : "n")
                                          : (member_text(&cell, "type") == "s" ? "s" : "n"));
        cell.as_object().erase("xml_type");
      }
    books.push_back(std::move(book));
  }
  EXPECT_TRUE(books[0] == books[1]) << "the two modes wrote different workbooks";
  // Two books that both lack their sheets would also compare equal; finding a known sheet rules
  // that out.
  EXPECT_NE(inspected_sheet(books[1], kPreaudit), nullptr);
}

TEST(SummaryFile, ASaveIntoARemovedFolderReportsTheWritingContext) {
  ScratchDir dir;
  // The "staging" folder is never created, so the save has nowhere to put its file.
  const std::filesystem::path path = dir / "staging" / "summary.xlsx";
  auto written = write_summary_xlsx(path, file_export().inputs());
  ASSERT_FALSE(written.ok());
  // The prefix must name the full path, so that a message seen far from this call still tells
  // which file failed.
  EXPECT_TRUE(written.error().to_string().starts_with("writing " + path.string() + ": "))
      << written.error().to_string();
}

TEST(SummaryFile, ASaveReplacesTheEarlierFileAndLeavesNoWorkingFile) {
  ScratchDir dir;
  const std::filesystem::path path = dir / "summary.xlsx";
  // The old content is not a workbook, so finding it afterwards would show that nothing was
  // replaced.
  write_file(path, "earlier");
  ASSERT_TRUE(write_summary_xlsx(path, file_export().inputs()).ok());
  // An xlsx file is a ZIP archive, and those begin with the bytes PK.
  EXPECT_EQ(read_file(path).substr(0, 2), "PK");
  // Counts the folder's entries up to the default-constructed end iterator. One entry means the
  // workbook is alone, with no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace kavrin::exports
