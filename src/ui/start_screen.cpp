/*
 * Draws the Start screen from App and a FrameView and hands back what the user did as
 * FrameActions. draw_start_screen lays out the run controls, then the central panel, and last
 * either shows the re-analysis confirmation or closes it. Within the central panel drop_screen
 * works downwards, from the heading through the drop zone to two columns whose rows come from
 * app:: functions. Sizes travel the same way: a caller measures the region it has left and passes
 * a width or height down. Style pushes, child windows and tables must stay balanced, so they are
 * closed in the function that opened them.
 */
#include "ui/start_screen.h"

#include <imgui.h>

#include <algorithm>

#include "app/start_view.h"
#include "ui/fonts.h"
#include "ui/helpers.h"
#include "ui/run_controls.h"
#include "ui/screens.h"
#include "ui/text.h"

namespace kavrin::ui {
app::Rgba theme_colour(ImGuiCol colour) {
  const ImVec4& c = ImGui::GetStyle().Colors[colour];
  // Adding 0.5 makes the truncating cast round to the nearest step: 0.5 gives 127.5 + 0.5 = 128.
  // The clamp comes first because casting a float outside the range of std::uint8_t is undefined.
  auto ch = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return app::Rgba{ch(c.x), ch(c.y), ch(c.z), ch(c.w)};
}

void weak_label(std::string_view text) { label(text, theme_colour(ImGuiCol_TextDisabled)); }

void drop_zone_contents(float min_height) {
  // Measured in its shaped form, since that is what label draws; the raw text could have another
  // width and sit off centre.
  const std::string prompt = shaped(app::kDropPromptText);
  const ImVec2 area(ImGui::GetContentRegionAvail().x, min_height);
  const ImVec2 start = ImGui::GetCursorPos();
  const ImVec2 size = ImGui::CalcTextSize(prompt.c_str());
  // Half of the spare room goes before the prompt: 400 points of area and 100 of text give an
  // offset of 150. A prompt larger than the area would give a negative offset, so it starts at the
  // corner instead.
  ImGui::SetCursorPos(ImVec2(start.x + std::max(0.0f, (area.x - size.x) * 0.5f),
                             start.y + std::max(0.0f, (area.y - size.y) * 0.5f)));
  label(app::kDropPromptText);
  // Going back to the start lets the Dummy claim the whole area, so the layout takes up min_height
  // however tall the prompt is.
  ImGui::SetCursorPos(start);
  ImGui::Dummy(area);
}

void table_checklist(const app::App& app, float column_height) {
  const float row_height = ImGui::GetTextLineHeight();
  const float spacing = app::checklist_row_spacing(column_height, row_height);
  // Cell padding applies above and below a row, so half the spacing on each side adds up to the
  // full gap: a spacing of 8 becomes 4 and 4.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(9.0f, spacing * 0.5f));
  if (ImGui::BeginTable("##table-checklist", 2, ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn("##table", ImGuiTableColumnFlags_WidthFixed, 130.0f);
    ImGui::TableSetupColumn("##state", ImGuiTableColumnFlags_WidthStretch);
    for (const app::ChecklistRow& row : app::checklist_rows(app.file_set.get())) {
      ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
      ImGui::TableNextColumn();
      label(row.table);
      ImGui::TableNextColumn();
      if (row.colour) {
        label(row.text, row.colour);
      } else {
        weak_label(row.text);
      }
    }
    ImGui::EndTable();
  }
  // Outside the if, because the push happened whether or not the table opened; EndTable, by
  // contrast, is called only for a table that did.
  ImGui::PopStyleVar();
}

// Needs a two-column table to be open already. Both cells wrap, so a long value makes its row
// taller instead of being cut at the column's edge.
void summary_row(std::string_view name, std::string_view value) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  wrapped_label(name);
  ImGui::TableNextColumn();
  wrapped_label(value);
}

// Emits rows only; summary_grid opens the table around them and sets the column widths.
void dataset_summary_view(const ingest::DatasetSummary& summary) {
  for (const app::SummaryRow& row : app::dataset_summary_rows(summary)) summary_row(row.label, row.value);
}

void summary_grid(const ingest::DatasetSummary& summary, float column_width) {
  const float c = app::summary_column_width(column_width);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(7.0f, 3.0f));
  if (ImGui::BeginTable("##dataset-summary", 2, ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn("##label", ImGuiTableColumnFlags_WidthFixed, c);
    ImGui::TableSetupColumn("##value", ImGuiTableColumnFlags_WidthFixed, c);
    dataset_summary_view(summary);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  // Comes after the table has closed, so the warning can run past the two columns. With no line to
  // show, the gap is left out as well.
  if (const std::optional<std::string> line = app::duplicate_an_line(summary)) {
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    label(*line, app::kWarningOrange);
  }
}

void summary_scroll(const ingest::DatasetSummary& summary) {
  const ImVec2 area = ImGui::GetContentRegionAvail();
  // This child does the scrolling, as the column around it has its scrollbar turned off. EndChild
  // is due even when BeginChild returns false, unlike EndTable.
  if (ImGui::BeginChild("##summary-scroll", area, false)) summary_grid(summary, area.x);
  ImGui::EndChild();
}

void start_columns(const app::App& app) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The two columns share what is left after the one gap between them: 808 points with a spacing
  // of 8 give 400 each.
  const float width = (avail.x - ImGui::GetStyle().ItemSpacing.x) * 0.5f;
  // ImGui reads a child size of zero or less as relative to the space left, so the height is kept
  // at 1 or more.
  const float height = std::max(avail.y, 1.0f);
  if (ImGui::BeginChild("##checklist-column", ImVec2(width, height), false, ImGuiWindowFlags_NoScrollbar)) {
    table_checklist(app, height);
  }
  ImGui::EndChild();
  ImGui::SameLine();
  if (ImGui::BeginChild("##summary-column", ImVec2(width, height), false, ImGuiWindowFlags_NoScrollbar)) {
    // Only the contents depend on the summary; the column itself is opened either way.
    if (app::shows_summary(app.dataset_summary)) summary_scroll(app.dataset_summary);
  }
  ImGui::EndChild();
}

void drop_screen(const app::App& app, bool files_hovering) {
  ImGui::PushFont(style_font(app::TextStyle::Heading));
  label(app::kHeadingText);
  ImGui::PopFont();
  weak_label(app::kVersionText);
  if (app.show_mock_banner) weak_label(app::kMockBadgeText);

  const ImGuiStyle& style = ImGui::GetStyle();
  // Taken before the spacer below is laid out, so the height passed in still includes the room
  // that the spacers and the columns will use.
  const float min_height =
      app::drop_zone_min_height(ImGui::GetContentRegionAvail().y, ImGui::GetTextLineHeight(), style.ChildBorderSize);
  ImGui::Dummy(ImVec2(0.0f, 12.0f));

  const app::Rgba fill =
      files_hovering ? app::hovering_fill(theme_colour(ImGuiCol_Header)) : app::kFaintBackground;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, to_imgui(fill));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6.0f, 6.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, style.FrameRounding);
  // The extra 12 points are the 6 of padding pushed above, at top and bottom: a min_height of 100
  // gives a zone of 112 with 100 left inside for drop_zone_contents.
  const ImVec2 zone(ImGui::GetContentRegionAvail().x, min_height + 12.0f);
  if (ImGui::BeginChild("##drop-zone", zone, true,
                        ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar)) {
    drop_zone_contents(min_height);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();

  ImGui::Dummy(ImVec2(0.0f, 12.0f));
  start_columns(app);
}

app::FrameActions draw_start_screen(const app::App& app, const app::FrameView& view) {
  app::FrameActions actions;
  run_controls_panel(app, view.saved_work_label, view.start_warnings, actions);
  if (begin_central_panel()) drop_screen(app, view.files_hovering);
  end_central_panel();
  // Without a confirmation text both answers keep their defaults, and the popup is closed so that
  // it doesn't outlast the question.
  if (view.confirm_text) {
    const ReanalysisAnswer answer = confirm_reanalysis(*view.confirm_text, view.confirm_opened);
    actions.confirm = answer.confirmed;
    actions.confirm_cancel = answer.cancelled;
  } else {
    close_reanalysis_popup();
  }
  return actions;
}

}  // namespace kavrin::ui
