// The audit table's rows as the window reads them, and every text and
// width rule of the Audit and Exported screens that does not need the
// toolkit: row labels, the correction column's measurement (over a
// measurer the window supplies), the banner lines and the rows of the
// export outcome.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_look.h"
#include "checks/claim_findings.h"
#include "exports/export_archive.h"

namespace kavrin::app {

class App;

// One piece of a reason: plain text, or a link-like piece with a hover text.
struct AuditRowPart {
  std::string text;
  std::optional<std::string> hover;
  friend bool operator==(const AuditRowPart&, const AuditRowPart&) = default;
};

// One body row of the audit table.
struct AuditRow {
  std::string an;
  std::optional<std::string> scheme;
  std::string fix_text;
  std::string condition_text;
  // Shown instead of condition_text when not empty.
  std::vector<AuditRowPart> condition_parts;
  std::optional<std::string> condition_hover;
  // Present only on rows whose stay fix can be approved.
  std::optional<std::string> stay_fix_key;
  friend bool operator==(const AuditRow&, const AuditRow&) = default;
};

// The table's reading of a claim finding: the title is the correction, the
// detail (or the equipment explanation's pieces, cited lists carrying the
// text they rest on as hover) the reason, the PA reference the reason's
// hover, the encounter fix key the stay-fix key.
AuditRow audit_row(const checks::ClaimFinding& finding);
std::vector<AuditRow> audit_rows(std::span<const checks::ClaimFinding> findings);

// "AN {an} สิทธิ {scheme}": the scheme trimmed of Unicode white space with
// a-z upper-cased, or "ไม่ระบุ" when absent or blank.
std::string row_label(const AuditRow& row);

inline constexpr std::string_view kAuditHeading = "ตรวจสอบข้อมูลส่งเบิก";
inline constexpr std::string_view kAuditClearAll = "ล้างทั้งหมด";
inline constexpr std::string_view kAuditExport = "ส่งออกไฟล์";
inline constexpr std::string_view kAuditBack = "ย้อนกลับ";
inline constexpr std::string_view kAuditEmpty = "ไม่มีรายการในหน้านี้";
inline constexpr std::string_view kRunIncompleteText = "ยกเลิกกลางคัน ผลนี้ไม่ครบทั้งชุด";
inline constexpr std::string_view kAuditColumnApprove = "อนุมัติ";
inline constexpr std::string_view kAuditColumnFix = "ข้อเสนอแก้ไข";
inline constexpr std::string_view kAuditColumnReason = "เหตุผลที่ไม่ผ่าน / เงื่อนไข";
inline constexpr Rgba kLinkBlue{21, 101, 192, 255};

// Geometry of the audit table (points).
inline constexpr float kAuditApproveWidth = 62;
inline constexpr float kAuditHeaderHeight = 32;
// The least height of a body row: one line of text, as tall as a Review
// row.
inline constexpr float kAuditLineRowHeight = 30;
// The tallest text of a cell; a taller one scrolls inside its cell.
inline constexpr float kAuditCellHeight = 112;
inline constexpr float kAuditMinBodyHeight = 200;

// A body row is as tall as its wrapped text: the most lines of its two
// text cells (`lines`, at least one counted), `line_height` each, up to
// kAuditCellHeight, with the box padding above and below and the cell
// padding. The approve box sits at the top of its cell with the box padding
// inside it, and the texts start the box padding below the top, so that
// the box stands on the first line of text.
//
// The box padding: a one-line row's box fills kAuditLineRowHeight inside
// the cell padding.
float audit_box_padding(float line_height, float cell_padding_y);
// The height of the cells' text area: min(lines × line_height, kAuditCellHeight).
float audit_text_height(std::size_t lines, float line_height);
// At least kAuditLineRowHeight.
float audit_row_height(std::size_t lines, float line_height, float cell_padding_y);

// The rows [first, end) of which some part lies in [top, bottom), given
// the rows' tops from the body's start (`tops`: one per row and the body's
// end, ascending).
struct RowSpan {
  std::size_t first = 0;
  std::size_t end = 0;
  friend bool operator==(const RowSpan&, const RowSpan&) = default;
};
RowSpan visible_rows(std::span<const float> tops, float top, float bottom);

// Text measurement in the body style, supplied by the window.
class AuditMeasurer {
 public:
  virtual ~AuditMeasurer() = default;
  // The width of `text` on one line.
  virtual float line_width(std::string_view text) = 0;
  // Lays out the correction text of row `row` wrapped at `wrap_width` (the
  // window keeps that layout to draw it) and returns the largest right
  // edge of its glyphs that are not white space, 0 when there is none.
  virtual float wrapped_extent(std::size_t row, std::string_view text, float wrap_width) = 0;
};

struct CorrectionColumn {
  float gap = 0;    // between the row label and the correction text
  float cap = 0;    // the widest entry taken into account
  float width = 0;  // of the correction column
};

// gap = max(s, 34), cap = max((W - 70) * 0.42, 180), the entry of a row is
// label width + gap + correction extent (wrapped at cap - label - gap), and
// the column is gap + ceil(min(widest entry, cap)) - s wide.
// `spacing` is the style's horizontal item spacing s, `available` the
// panel width W where the table begins. Requires: rows is not empty.
CorrectionColumn measure_correction_column(std::span<const AuditRow> rows, float spacing, float available,
                                           AuditMeasurer& measurer);

// The orange lines of the Audit screen's top panel, in order: the mock
// label, the incomplete-run label, the notice.
std::vector<std::string> audit_banner_lines(const App& app);

// --- Exported screen ---
inline constexpr std::string_view kExportedHeading = "ส่งออกเรียบร้อย";
inline constexpr std::string_view kExportedBack = "ย้อนกลับ";
inline constexpr std::string_view kExportedOpenFolder = "เปิดโฟลเดอร์";
inline constexpr std::string_view kExportedNewJob = "เริ่มงานใหม่";

struct ExportRow {
  std::string label;
  std::string value;
  friend bool operator==(const ExportRow&, const ExportRow&) = default;
};
// The ZIP, the summary, the PDF report when there is one, and the count of
// code edits written into IDX and IOP.
std::vector<ExportRow> export_rows(const exports::ExportOutcome& outcome);
// The folder holding the archive, none when the path has no parent.
std::optional<std::filesystem::path> export_folder(const exports::ExportOutcome& outcome);

}  // namespace kavrin::app
