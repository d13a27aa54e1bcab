// The Audit and Exported screens' texts and width rules, without a display.
#include "app/audit_view.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/app.h"

namespace kavrin::app {
namespace {

AuditRow row_with(std::string an, std::optional<std::string> scheme, std::string fix = "") {
  AuditRow row;
  row.an = std::move(an);
  row.scheme = std::move(scheme);
  row.fix_text = std::move(fix);
  return row;
}

TEST(RowLabel, SchemeIsTrimmedAndAsciiUpperCasedOrNamedUnknown) {
  struct Case {
    std::optional<std::string> scheme;
    std::string label;
  };
  const std::vector<Case> cases{
      {" ucs ", "AN 6701 สิทธิ UCS"},
      {"uc2", "AN 6701 สิทธิ UC2"},
      {"   ", "AN 6701 สิทธิ ไม่ระบุ"},
      {std::nullopt, "AN 6701 สิทธิ ไม่ระบุ"},
      {"", "AN 6701 สิทธิ ไม่ระบุ"},
      {"\u00A0\u3000ofc\t", "AN 6701 สิทธิ OFC"},   // Unicode white space at both ends
      {"สปสช 12", "AN 6701 สิทธิ สปสช 12"},          // Thai letters and digits unchanged
      {"x\u00E9 y", "AN 6701 สิทธิ X\u00E9 Y"},       // only a-z change case
  };
  for (const Case& c : cases) {
    // A failing case prints the scheme as given, with an absent one told apart from an empty one.
    EXPECT_EQ(row_label(row_with("6701", c.scheme)), c.label) << c.scheme.value_or("(absent)");
  }
}

TEST(AuditRow, FindingFieldsBecomeTheTableCells) {
  checks::ClaimFinding encounter;
  encounter.an = "A1";
  encounter.title = "รวมการรักษา";
  encounter.detail = "มาภายใน 24 ชั่วโมง";
  encounter.scheme = "UCS";
  encounter.fix_key = "MergeOutpatient|A1|V9";
  const AuditRow row = audit_row(encounter);
  EXPECT_EQ(row.an, "A1");
  EXPECT_EQ(row.scheme, std::optional<std::string>("UCS"));
  EXPECT_EQ(row.fix_text, "รวมการรักษา");
  EXPECT_EQ(row.condition_text, "มาภายใน 24 ชั่วโมง");
  // A finding without lines puts its detail in condition_text and leaves the parts empty; the
  // equipment finding below goes the other way.
  EXPECT_TRUE(row.condition_parts.empty());
  EXPECT_FALSE(row.condition_hover.has_value());
  EXPECT_EQ(row.stay_fix_key, std::optional<std::string>("MergeOutpatient|A1|V9"));

  checks::ClaimFinding equipment;
  equipment.an = "A2";
  // Three kinds of line are covered: plain text, a citation with its source, and a citation whose
  // source is empty. The last becomes a part with no source at all, not one with an empty string.
  equipment.lines = {equipment::FindingText{"ราคาเกิน "}, equipment::FindingCited{"บัญชี ก", "ประกาศ 2566"},
                     equipment::FindingCited{"บัญชี ข", ""}};
  const std::vector<AuditRowPart> parts{{"ราคาเกิน ", std::nullopt}, {"บัญชี ก", "ประกาศ 2566"},
                                        {"บัญชี ข", std::nullopt}};
  EXPECT_EQ(audit_row(equipment).condition_parts, parts);
  // This finding sets no fix_key, and an empty key must come out as absent.
  EXPECT_FALSE(audit_row(equipment).stay_fix_key.has_value());

  checks::ClaimFinding drug;
  drug.reference = "รายการอ้างอิงจากข้อมูลลูกค้า\n\nยา 10 mg";
  // The reference is handed over whole, blank line included.
  EXPECT_EQ(audit_row(drug).condition_hover, drug.reference);
}

// Widths by text: a label or a correction text of n bytes is n points
// wide on one line; wrapped, a correction text takes at most the wrap
// width. Records the wrap widths asked for.
class FakeMeasurer final : public AuditMeasurer {
 public:
  // `at` throws for a text that was not registered, so measuring anything but the exact row_label
  // text fails the test.
  float line_width(std::string_view text) override { return widths.at(std::string(text)); }
  float wrapped_extent(std::size_t row, std::string_view text, float wrap_width) override {
    wraps.push_back({row, wrap_width});
    // A 500-byte text asked to wrap at 96 reports 96, and one of 20 bytes reports 20.
    return std::min(static_cast<float>(text.size()), wrap_width);
  }
  std::map<std::string, float> widths;
  std::vector<std::pair<std::size_t, float>> wraps;
};

// The expected numbers follow one rule: gap = max(34, spacing), cap = max(180, (available - 70) *
// 0.42), and width = gap + the widest entry rounded up - spacing. An entry is label + gap +
// correction. The 70 does not grow with the spacing, as the case with spacing 40 has the same cap
// as those with 10.
TEST(CorrectionColumn, WidthIsTheWidestEntryUpToTheCap) {
  struct Case {
    const char* what;
    float spacing, available;
    std::vector<std::size_t> fix_lengths;
    float gap, cap, width;
  };
  const std::vector<Case> cases{
      // Narrow panel: (300 - 70) * 0.42 = 96.6 < 180, so the cap is 180.
      {"narrow panel, long text", 10, 300, {500}, 34, 180, 34 + 180 - 10},
      {"narrow panel, short texts", 10, 300, {5, 20}, 34, 180, 34 + std::ceil(50.0f + 34 + 20) - 10},
      // Wide panel: (1500 - 70) * 0.42 = 600.6.
      {"wide panel, all short", 10, 1500, {7, 3}, 34, 600.6f, 34 + (50 + 34 + 7) - 10},
      {"wide panel, long text", 10, 1500, {2000}, 34, 600.6f, 34 + 601 - 10},
      {"spacing above 34", 40, 1500, {7}, 40, 600.6f, 40 + (50 + 40 + 7) - 40},
      {"empty correction", 10, 1500, {0}, 34, 600.6f, 34 + (50 + 34) - 10},
  };
  for (const Case& c : cases) {
    std::vector<AuditRow> rows;
    FakeMeasurer m;
    for (std::size_t i = 0; i < c.fix_lengths.size(); ++i) {
      rows.push_back(row_with(std::to_string(1000 + i), "UCS", std::string(c.fix_lengths[i], 'x')));
      // Each label is 50 wide, so the correction lengths alone decide the widest entry. For the
      // long text in the wide panel the wrap width is 600.6 - 50 - 34 = 516.6; the entry is then
      // 600.6 wide and rounds up to 601.
      m.widths[row_label(rows.back())] = 50;
    }
    const CorrectionColumn col = measure_correction_column(rows, c.spacing, c.available, m);
    EXPECT_FLOAT_EQ(col.gap, c.gap) << c.what;
    EXPECT_NEAR(col.cap, c.cap, 1e-3) << c.what;
    EXPECT_NEAR(col.width, c.width, 1e-3) << c.what;
    // Each row is measured once and in row order, since the row index is passed on to the
    // measurer.
    ASSERT_EQ(m.wraps.size(), rows.size()) << c.what;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(m.wraps[i].first, i) << c.what;
      EXPECT_NEAR(m.wraps[i].second, c.cap - 50 - c.gap, 1e-3) << c.what;  // cap - label - gap
    }
  }
}

TEST(AuditRowHeight, AsTallAsTheMostLinesFromAOneLineRowUpToTheCellsScrollHeight) {
  // Body text 17 high, cell padding 2: the box padding is 4.5 and a line
  // of text stands in a row of 30, as a Review row does.
  EXPECT_FLOAT_EQ(audit_box_padding(17, 2), 4.5f);
  struct Case {
    std::size_t lines;
    float height;
  };
  // Each line after the first adds 17: six lines give 30 + 5 * 17 = 115. Seven would give 132,
  // which the limit of 125 cuts. No lines counts as one.
  for (const Case& c : {Case{0, 30}, Case{1, 30}, Case{2, 47}, Case{3, 64}, Case{6, 115}, Case{7, 125},
                        Case{40, 125}}) {
    SCOPED_TRACE(c.lines);
    EXPECT_FLOAT_EQ(audit_row_height(c.lines, 17, 2), c.height);
  }
  // A font taller than the row leaves no box padding; the row grows.
  EXPECT_FLOAT_EQ(audit_box_padding(40, 2), 0.0f);
  // 40 + 2 * 2 = 44, as the 30 is a minimum.
  EXPECT_FLOAT_EQ(audit_row_height(1, 40, 2), 44.0f);
}

TEST(AuditRowHeight, OnlyTheRowsInTheViewAreBuilt) {
  // One offset more than there are rows: entry i is the top of row i and the last entry is the end
  // of the table.
  const std::vector<float> tops{0, 30, 77, 107, 232};  // four rows
  struct Case {
    float top, bottom;
    RowSpan rows;
  };
  // A row that merely touches an edge of the view is left out. With 30..77, row 0 ends at 30 and
  // row 2 starts at 77, so only row 1 is built. A view past the end gives the empty span {4, 4},
  // and one above the table {0, 0}.
  for (const Case& c : {Case{0, 500, {0, 4}}, Case{0, 30, {0, 1}}, Case{29.5f, 31, {0, 2}}, Case{30, 77, {1, 2}},
                        Case{100, 110, {2, 4}}, Case{232, 300, {4, 4}}, Case{-50, -1, {0, 0}}}) {
    SCOPED_TRACE(::testing::Message() << c.top << ".." << c.bottom);
    EXPECT_EQ(visible_rows(tops, c.top, c.bottom), c.rows);
  }
  // A lone offset means a table without rows.
  EXPECT_EQ(visible_rows(std::vector<float>{0}, 0, 100), RowSpan{});
}

TEST(AuditBanner, MockIncompleteAndNoticeLinesInOrder) {
  App app;
  // With no flag and no notice set there is no banner line at all.
  EXPECT_TRUE(audit_banner_lines(app).empty());
  app.show_mock_banner = true;
  app.partial = true;
  app.notice = "ส่งออกไม่สำเร็จ";
  const std::vector<std::string> expected{"ข้อเสนอทั้งหมดมาจากโหมดทดสอบ ไม่ใช่ AI จริง", "ยกเลิกกลางคัน ผลนี้ไม่ครบทั้งชุด",
                                          "ส่งออกไม่สำเร็จ"};
  EXPECT_EQ(audit_banner_lines(app), expected);
}

TEST(ExportRows, PdfRowOnlyWhenAReportWasWritten) {
  exports::ExportOutcome outcome;
  outcome.zip_path = "/out/job 1/kavrin.zip";
  outcome.summary_path = "/out/job 1/summary.xlsx";
  // The count row stays even when nothing was applied, with 0 as its number, while the row for the
  // report is missing as long as report_path is unset.
  const std::vector<ExportRow> three{{"ไฟล์ ZIP", "/out/job 1/kavrin.zip"},
                                     {"ไฟล์สรุป (xlsx)", "/out/job 1/summary.xlsx"},
                                     {"แก้ไขรหัสในแฟ้ม IDX / IOP", "0 รายการ"}};
  EXPECT_EQ(export_rows(outcome), three);
  outcome.report_path = "/out/job 1/report.pdf";
  outcome.applied_count = 12;
  const std::vector<ExportRow> four{{"ไฟล์ ZIP", "/out/job 1/kavrin.zip"},
                                    {"ไฟล์สรุป (xlsx)", "/out/job 1/summary.xlsx"},
                                    {"ไฟล์ใบสรุปต่อราย (pdf)", "/out/job 1/report.pdf"},
                                    {"แก้ไขรหัสในแฟ้ม IDX / IOP", "12 รายการ"}};
  EXPECT_EQ(export_rows(outcome), four);
}

TEST(ExportRows, FolderIsTheArchivesParentOrNone) {
  exports::ExportOutcome outcome;
  outcome.zip_path = "/out/job 1/kavrin.zip";
  EXPECT_EQ(export_folder(outcome), std::optional<std::filesystem::path>("/out/job 1"));
  // A bare file name has an empty parent path, which has to come back as no folder rather than as
  // an empty one.
  outcome.zip_path = "kavrin.zip";
  EXPECT_EQ(export_folder(outcome), std::nullopt);
}

}  // namespace
}  // namespace kavrin::app
