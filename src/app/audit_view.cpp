/*
 * Turns claim findings into rows of display text, then supplies the measurements needed to lay
 * those rows out and pick the ones in view. The functions keep no state: results depend on the
 * arguments, with text widths coming from the measurer passed in. Row heights build on the box
 * padding and the capped text height, while the visible span is searched in a list of row tops.
 * The remaining functions gather banner texts from the app and describe a finished export.
 */
#include "app/audit_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "app/app.h"
#include "records/unicode_text.h"

namespace kavrin::app {

AuditRow audit_row(const checks::ClaimFinding& finding) {
  AuditRow row;
  row.an = finding.an;
  row.scheme = finding.scheme;
  row.fix_text = finding.title;
  row.condition_text = finding.detail;
  row.condition_hover = finding.reference;
  row.stay_fix_key = finding.fix_key;
  // Parts keep their order; a part has hover text only if it is not plain text and its source text
  // is non-empty.
  for (const equipment::FindingPart& part : finding.lines) {
    std::visit(
        [&row](const auto& p) {
          if constexpr (std::is_same_v<std::decay_t<decltype(p)>, equipment::FindingText>) {
            row.condition_parts.push_back({p.text, std::nullopt});
          } else if (p.source_text.empty()) {
            row.condition_parts.push_back({p.label, std::nullopt});  // nothing to show on hover
          } else {
            row.condition_parts.push_back({p.label, p.source_text});
          }
        },
        part);
  }
  return row;
}

std::vector<AuditRow> audit_rows(std::span<const checks::ClaimFinding> findings) {
  std::vector<AuditRow> rows;
  rows.reserve(findings.size());
  for (const checks::ClaimFinding& f : findings) rows.push_back(audit_row(f));
  return rows;
}

std::string row_label(const AuditRow& row) {
  std::string scheme;
  if (row.scheme) scheme = std::string(records::trim_white_space(*row.scheme));
  // A missing scheme and one of white space alone both end up here.
  if (scheme.empty()) return fmt::format("AN {} สิทธิ ไม่ระบุ", row.an);
  // Only ASCII letters change, so the bytes of multi-byte UTF-8 characters stay intact.
  for (char& c : scheme) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return fmt::format("AN {} สิทธิ {}", row.an, scheme);
}

CorrectionColumn measure_correction_column(std::span<const AuditRow> rows, float spacing, float available,
                                           AuditMeasurer& measurer) {
  CorrectionColumn col;
  col.gap = std::max(spacing, 34.0f);
  // With 1070 available the cap is about 420; the floor of 180 takes over in narrow windows.
  col.cap = std::max((available - 70.0f) * 0.42f, 180.0f);
  float widest = 0.0f;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const float label = measurer.line_width(row_label(rows[i]));
    const float extent = measurer.wrapped_extent(i, rows[i].fix_text, col.cap - label - col.gap);
    widest = std::max(widest, label + col.gap + extent);
  }
  // The leading gap is added and the spacing taken off: widest 300.2, gap 34 and spacing 8 give 34
  // + 301 - 8 = 327.
  col.width = col.gap + std::ceil(std::min(widest, col.cap)) - spacing;
  return col;
}

float audit_box_padding(float line_height, float cell_padding_y) {
  return std::max(0.0f, (kAuditLineRowHeight - line_height) * 0.5f - cell_padding_y);
}

float audit_text_height(std::size_t lines, float line_height) {
  return std::min(static_cast<float>(std::max<std::size_t>(lines, 1)) * line_height, kAuditCellHeight);
}

// Unless a clamp applies, one line comes to exactly kAuditLineRowHeight, because the padding fills
// what the text leaves.
float audit_row_height(std::size_t lines, float line_height, float cell_padding_y) {
  const float box = audit_box_padding(line_height, cell_padding_y);
  return std::max(kAuditLineRowHeight, audit_text_height(lines, line_height) + 2.0f * (box + cell_padding_y));
}

// Needs ascending tops with one extra entry, the last row's bottom. The end is exclusive: tops 0,
// 10, 20, 30 with top 10 and bottom 20 give {1, 2}, row 1 alone.
RowSpan visible_rows(std::span<const float> tops, float top, float bottom) {
  if (tops.size() < 2) return {};
  const std::size_t rows = tops.size() - 1;
  // The first row whose bottom lies below `top`, and the first from it on
  // whose top lies at or below `bottom`.
  const auto first = std::upper_bound(tops.begin() + 1, tops.end(), top) - (tops.begin() + 1);
  // Searching from first keeps the end from falling before it; a top past the last row gives an
  // empty span.
  const auto end = std::lower_bound(tops.begin() + first, tops.end() - 1, bottom) - tops.begin();
  return {std::min<std::size_t>(static_cast<std::size_t>(first), rows),
          std::max<std::size_t>(static_cast<std::size_t>(end), static_cast<std::size_t>(first))};
}

std::vector<std::string> audit_banner_lines(const App& app) {
  std::vector<std::string> lines;
  if (app.show_mock_banner) lines.emplace_back(kMockBannerText);
  if (app.partial) lines.emplace_back(kRunIncompleteText);
  if (app.notice) lines.push_back(*app.notice);
  return lines;
}

std::vector<ExportRow> export_rows(const exports::ExportOutcome& outcome) {
  std::vector<ExportRow> rows;
  rows.push_back({"ไฟล์ ZIP", outcome.zip_path.string()});
  rows.push_back({"ไฟล์สรุป (xlsx)", outcome.summary_path.string()});
  if (outcome.report_path) rows.push_back({"ไฟล์ใบสรุปต่อราย (pdf)", outcome.report_path->string()});
  rows.push_back({"แก้ไขรหัสในแฟ้ม IDX / IOP", fmt::format("{} รายการ", outcome.applied_count)});
  return rows;
}

std::optional<std::filesystem::path> export_folder(const exports::ExportOutcome& outcome) {
  // A bare file name has no folder part, so there is none to return.
  if (!outcome.zip_path.has_parent_path()) return std::nullopt;
  return outcome.zip_path.parent_path();
}

}  // namespace kavrin::app
