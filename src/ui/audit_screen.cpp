#include "ui/audit_screen.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>

#include "app/run_controls_view.h"
#include "records/unicode_text.h"
#include "ui/fonts.h"
#include "ui/helpers.h"
#include "ui/run_controls.h"
#include "ui/screens.h"
#include "ui/text.h"

namespace kavrin::ui {
namespace {

constexpr app::Rgba kTransparent{0, 0, 0, 0};

std::size_t utf8_length(const char* p, const char* end) {
  const auto lead = static_cast<unsigned char>(*p);
  const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min<std::size_t>(n, static_cast<std::size_t>(end - p));
}

// The end of the next line of [p, end) that fits `width` in the current
// font: at least one character, never past a line break, never inside a
// number.
const char* line_end(const char* p, const char* end, float width) {
  if (p >= end || *p == '\n') return p;
  if (width <= 0) return p + utf8_length(p, end);
  return wrap_position(*ImGui::GetFont(), ImGui::GetFontSize(), p, end, width);
}

// The right edge of the last glyph of [p, end) that is not white space.
float visible_extent(const char* p, const char* end) {
  ImFont* font = ImGui::GetFont();
  const float scale = ImGui::GetFontSize() / font->FontSize;
  float x = 0, edge = 0;
  while (p < end) {
    unsigned int c = 0;
    p += ImTextCharFromUtf8(&c, p, end);
    if (c == 0) break;
    x += font->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
    if (!records::is_white_space(static_cast<char32_t>(c))) edge = x;
  }
  return edge;
}

// Measures in the current (body) font and keeps each row's layout.
class ToolkitMeasurer final : public app::AuditMeasurer {
 public:
  explicit ToolkitMeasurer(std::size_t rows) : layouts_(rows) {}
  float line_width(std::string_view text) override {
    const std::string s = shaped(text);
    return ImGui::CalcTextSize(s.data(), s.data() + s.size()).x;
  }
  float wrapped_extent(std::size_t row, std::string_view text, float wrap_width) override {
    layouts_[row] = wrap_text(shaped(text), wrap_width);
    return layouts_[row].extent;
  }
  std::vector<WrappedText> take_layouts() { return std::move(layouts_); }

 private:
  std::vector<WrappedText> layouts_;
};

// Moves the cursor down so that an item of `height` sits in the middle of
// a cell whose content area is `cell_height` high.
void centre_vertically(float height, float cell_height) {
  const float offset = (cell_height - height) * 0.5f;
  if (offset > 0) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + offset);
}

float box_padding() {
  return app::audit_box_padding(ImGui::GetTextLineHeight(), ImGui::GetStyle().CellPadding.y);
}

// Where the pieces of the reason parts go in a cell `width` wide, one
// wrapped line without spacing between parts.
struct PartPiece {
  std::size_t part = 0;
  std::size_t begin = 0;  // bytes of the part's shaped text
  std::size_t end = 0;
  float x = 0;  // from the cell's left edge
  std::size_t line = 0;
};
struct PartsLayout {
  std::vector<std::string> texts;  // shaped, one per part
  std::vector<PartPiece> pieces;
  std::size_t lines = 1;
};

PartsLayout layout_reason_parts(std::span<const app::AuditRowPart> parts, float width) {
  PartsLayout out;
  const float right = std::max(1.0f, width);
  float x = 0;
  std::size_t line = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& s = out.texts.emplace_back(shaped(parts[i].text));
    const char* base = s.data();
    const char* p = base;
    const char* end = p + s.size();
    while (p < end) {
      if (*p == '\n') {
        x = 0;
        ++line;
        ++p;
        continue;
      }
      const float room = right - x;
      const char* eol = line_end(p, end, room);
      if (x > 0 && ImGui::CalcTextSize(p, eol).x > room) {
        x = 0;  // not even one character fits after the previous part
        ++line;
        continue;
      }
      out.pieces.push_back({i, static_cast<std::size_t>(p - base), static_cast<std::size_t>(eol - base), x, line});
      x += ImGui::CalcTextSize(p, eol).x;
      p = eol;
      if (p < end && *p != '\n') {
        x = 0;
        ++line;
        while (p < end && *p == ' ') ++p;
      }
    }
  }
  out.lines = line + 1;
  return out;
}

// The lines of a reason cell `width` wide.
std::size_t condition_lines(const app::AuditRow& row, float width) {
  if (!row.condition_parts.empty()) return layout_reason_parts(row.condition_parts, width).lines;
  return wrap_lines(shaped(row.condition_text), width).size();
}

// The lines of a correction cell: its wrapped text beside the one-line row
// label.
std::size_t correction_lines(const WrappedText& text) {
  return 1 + static_cast<std::size_t>(std::count(text.lines.begin(), text.lines.end(), '\n'));
}


}  // namespace

std::string approve_box_name(std::string_view stay_fix_key) { return "approve " + std::string(stay_fix_key); }

WrappedText wrap_text(const std::string& text, float wrap_width) {
  WrappedText out;
  const char* p = text.data();
  const char* end = p + text.size();
  bool first = true;
  while (p < end) {
    const char* eol = line_end(p, end, wrap_width);
    if (!first) out.lines.push_back('\n');
    first = false;
    out.lines.append(p, eol);
    out.extent = std::max(out.extent, visible_extent(p, eol));
    p = eol;
    if (p < end && *p == '\n') {
      ++p;
    } else {
      while (p < end && *p == ' ') ++p;  // a wrapped line starts at its next word
    }
  }
  return out;
}

float audit_table_header() {
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, app::kAuditHeaderHeight);
  const float cell = app::kAuditHeaderHeight - 2.0f * ImGui::GetStyle().CellPadding.y;
  int column = 0;
  float reason_width = 0;
  for (std::string_view title : {app::kAuditColumnApprove, app::kAuditColumnFix, app::kAuditColumnReason}) {
    ImGui::TableSetColumnIndex(column++);
    reason_width = ImGui::GetContentRegionAvail().x;
    centre_vertically(ImGui::GetTextLineHeight(), cell);
    label(title);
  }
  return reason_width;
}

void audit_fix_cell(const app::AuditRow& row, float gap, float spacing, std::span<const WrappedText> layouts,
                    std::size_t index, float height) {
  (void)spacing;  // the label's own item spacing is part of the gap below
  ImGui::PushID("fix");
  ImGui::PushID(static_cast<int>(index));
  if (ImGui::BeginChild("##cell", ImVec2(0, height))) {
    label(app::row_label(row));
    const WrappedText& text = layouts[index];
    if (!text.lines.empty()) {
      ImGui::SameLine(0.0f, gap);
      ImGui::TextUnformatted(text.lines.data(), text.lines.data() + text.lines.size());
      record_wrapped(text.lines);
    }
  }
  ImGui::EndChild();
  ImGui::PopID();
  ImGui::PopID();
}

std::vector<bool> audit_reason_parts(std::span<const app::AuditRowPart> parts) {
  std::vector<bool> hovered(parts.size(), false);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float line_height = ImGui::GetTextLineHeight();
  const PartsLayout layout = layout_reason_parts(parts, ImGui::GetContentRegionAvail().x);
  for (const PartPiece& piece : layout.pieces) {
    const app::AuditRowPart& part = parts[piece.part];
    const std::string& s = layout.texts[piece.part];
    ImGui::SetCursorScreenPos(ImVec2(start.x + piece.x, start.y + line_height * static_cast<float>(piece.line)));
    if (part.hover) ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(app::kLinkBlue));
    ImGui::TextUnformatted(s.data() + piece.begin, s.data() + piece.end);
    if (part.hover) ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) {
      hovered[piece.part] = true;
      if (part.hover) request_help_cursor();
    }
    if (part.hover) delayed_tooltip(*part.hover, app::kWindowSpacing.tooltip_delay);
  }
  return hovered;
}

void audit_condition_cell(const app::AuditRow& row, std::size_t index, float height) {
  ImGui::PushID("condition");
  ImGui::PushID(static_cast<int>(index));
  if (ImGui::BeginChild("##cell", ImVec2(0, height))) {
    if (!row.condition_parts.empty()) {
      (void)audit_reason_parts(row.condition_parts);
    } else {
      wrapped_label(row.condition_text);
      if (row.condition_hover) delayed_tooltip(*row.condition_hover, app::kWindowSpacing.tooltip_delay);
    }
  }
  ImGui::EndChild();
  ImGui::PopID();
  ImGui::PopID();
}

namespace {

// Moves the table's next row to `y` (screen), as if the rows before it had
// been drawn, with the stripes counted on by `rows`.
void skip_rows_to(ImGuiTable* table, float y, std::size_t rows) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (table->IsInsideRow) ImGui::TableEndRow(table);
  window->DC.CursorPos.y = y;
  window->DC.CursorMaxPos.y = std::max(window->DC.CursorMaxPos.y, y);
  table->RowPosY2 = y;
  table->RowBgColorCounter += static_cast<int>(rows);
}

}  // namespace

void audit_table_rows(const AuditTableContext& ctx) {
  ImGuiTable* table = ImGui::GetCurrentTable();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The header row ends here: the body starts at the cursor, below it, and
  // the clip rectangle is the body's.
  if (table->IsInsideRow) ImGui::TableEndRow(table);
  const float start = window->DC.CursorPos.y;
  const std::span<const float> tops = ctx.row_tops;
  if (ctx.rows.empty() || tops.size() != ctx.rows.size() + 1) return;
  // Only the rows in view are built; the others only take their height.
  const app::RowSpan span = app::visible_rows(tops, window->ClipRect.Min.y - start, window->ClipRect.Max.y - start);
  if (span.first > 0) skip_rows_to(table, start + tops[span.first], span.first);
  const float box = box_padding();
  const float line_height = ImGui::GetTextLineHeight();
  const float cell_padding = ImGui::GetStyle().CellPadding.y;
  for (std::size_t index = span.first; index < span.end; ++index) {
    const app::AuditRow& row = ctx.rows[index];
    const float height = tops[index + 1] - tops[index];
    // The texts' area: the row without its paddings.
    const float text_height = std::max(line_height, height - 2.0f * (box + cell_padding));
    ImGui::TableNextRow(ImGuiTableRowFlags_None, height);
    ImGui::TableSetColumnIndex(0);
    if (row.stay_fix_key) {
      // On the first line: the box's padding centres that line in it.
      bool checked = ctx.stay_fixes->contains(*row.stay_fix_key);
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, box));
      ImGui::PushID(static_cast<int>(index));
      if (ImGui::Checkbox("##approve", &checked)) *ctx.pending_stay_fix = *row.stay_fix_key;
      record_widget(approve_box_name(*row.stay_fix_key));
      ImGui::PopID();
      ImGui::PopStyleVar();
    }
    ImGui::TableSetColumnIndex(1);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + box);
    audit_fix_cell(row, ctx.gap, ctx.spacing, ctx.layouts, index, text_height);
    ImGui::TableSetColumnIndex(2);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + box);
    audit_condition_cell(row, index, text_height);
  }
  if (span.end < ctx.rows.size()) skip_rows_to(table, start + tops.back(), ctx.rows.size() - span.end);
}

std::vector<float> audit_row_tops(std::span<const app::AuditRow> rows, std::span<const WrappedText> layouts,
                                  float reason_width) {
  std::vector<float> tops;
  tops.reserve(rows.size() + 1);
  tops.push_back(0);
  const float line_height = ImGui::GetTextLineHeight();
  const float cell_padding = ImGui::GetStyle().CellPadding.y;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t fix = i < layouts.size() ? correction_lines(layouts[i]) : 1;
    const std::size_t lines = std::max(fix, condition_lines(rows[i], reason_width));
    tops.push_back(tops.back() + app::audit_row_height(lines, line_height, cell_padding));
  }
  return tops;
}

std::span<const app::AuditRow> cached_audit_rows(const app::Screen& screen, AuditTableCache& cache) {
  static const std::vector<checks::ClaimFinding> kNone;
  const std::vector<checks::ClaimFinding>& findings = screen.audit ? screen.audit->rows : kNone;
  if (!cache.findings || *cache.findings != findings) {
    cache.rows = app::audit_rows(findings);
    cache.findings = findings;
    cache.layout_key.reset();
  }
  return cache.rows;
}

void audit_table(AuditTableCache& cache, const std::set<std::string>& stay_fixes,
                 std::optional<std::string>& pending_stay_fix) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float available = ImGui::GetContentRegionAvail().x;
  const AuditTableCache::LayoutKey key{ImGui::GetCurrentContext(), ImGui::GetFont(), ImGui::GetFontSize(), spacing,
                                       available};
  if (cache.layout_key != key || cache.layouts.size() != cache.rows.size()) {
    ToolkitMeasurer measurer(cache.rows.size());
    cache.column = app::measure_correction_column(cache.rows, spacing, available, measurer);
    cache.layouts = measurer.take_layouts();
    cache.layout_key = key;
    cache.row_tops.clear();
  }
  const app::CorrectionColumn& column = cache.column;
  const float height = std::max(app::kAuditMinBodyHeight, ImGui::GetContentRegionAvail().y);
  // The outer padding keeps the first column's content off the table's
  // clipping edge (the first pixels of "อนุมัติ" would be cut there).
  constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_PadOuterX;
  // Stripes on every other row, the first one included.
  ImGui::PushStyleColor(ImGuiCol_TableRowBg, to_imgui(app::kFaintBackground));
  ImGui::PushStyleColor(ImGuiCol_TableRowBgAlt, to_imgui(kTransparent));
  if (ImGui::BeginTable("##audit", 3, kFlags, ImVec2(0, height))) {
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("##approve", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize,
                            app::kAuditApproveWidth);
    ImGui::TableSetupColumn("##fix", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, column.width);
    ImGui::TableSetupColumn("##reason", ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_NoResize |
                                            ImGuiTableColumnFlags_NoClip);
    // The rows' heights rest on the reason column's width, known once the
    // table has laid out its columns.
    const float reason_width = audit_table_header();
    if (cache.row_tops.size() != cache.rows.size() + 1 || cache.reason_width != reason_width) {
      cache.row_tops = audit_row_tops(cache.rows, cache.layouts, reason_width);
      cache.reason_width = reason_width;
    }
    audit_table_rows(AuditTableContext{cache.rows, &stay_fixes, column.gap, spacing, cache.layouts, &pending_stay_fix,
                                       cache.row_tops});
    ImGui::EndTable();
  }
  ImGui::PopStyleColor(2);
}

void mock_banner(const app::App& app, const app::FrameView& view, app::FrameActions& actions) {
  if (begin_side_panel("##audit-banner", PanelSide::Top)) {
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::PushFont(style_font(app::TextStyle::Heading));
    wrapped_label(app::kAuditHeading);
    ImGui::PopFont();
    const bool leave = view.leave_enabled;
    if (button(app::kAuditClearAll) && leave) actions.audit_clear_all = true;
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine(0.0f, 6.0f);
    if (button(app::kAuditExport) && leave) actions.audit_export = true;
    ImGui::SameLine();
    right_to_left_row(button_width(app::kAuditBack));
    if (button(app::kAuditBack) && leave) actions.audit_back = true;
    for (const std::string& line : app::audit_banner_lines(app)) wrapped_label(line, kOrange);
    ImGui::Dummy(ImVec2(0, 4));
  }
  end_side_panel();
}

void audit_screen(const app::App& app, AuditTableCache& cache, const std::optional<std::string>& notice,
                  app::FrameActions& actions) {
  if (begin_central_panel()) {
    ImGui::Dummy(ImVec2(0, 16));
    if (notice) {
      wrapped_label(*notice, kOrange);
      ImGui::Dummy(ImVec2(0, 4));
    }
    if (!app.screen.audit) {
      // The rows are still being built; the window goes on drawing.
      weak_spinner_row("##audit-building", app::kServiceBusyText);
    } else if (cache.rows.empty()) {
      label(app::kAuditEmpty);
    } else {
      audit_table(cache, app.stay_fixes, actions.stay_fix);
    }
  }
  end_central_panel();
}

app::FrameActions draw_audit_screen(const app::App& app, const app::FrameView& view) {
  // One window draws one Audit screen at a time; the cache tells other
  // findings, widths, fonts or toolkit contexts apart by itself.
  static AuditTableCache cache;
  app::FrameActions actions;
  (void)cached_audit_rows(app.screen, cache);
  std::optional<std::string> notice;
  if (app.screen.audit) notice = app.screen.audit->notice;
  mock_banner(app, view, actions);
  audit_screen(app, cache, notice, actions);
  return actions;
}

}  // namespace kavrin::ui
