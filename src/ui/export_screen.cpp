/*
 * Lists an export's results in a two-column table above a row of buttons. Each frame starts from a
 * fresh FrameActions, which the buttons fill in and draw_exported_screen returns, so a click lasts
 * for one frame's result.
 */
#include "ui/export_screen.h"

#include <imgui.h>

#include "app/audit_view.h"
#include "ui/fonts.h"
#include "ui/helpers.h"
#include "ui/screens.h"
#include "ui/text.h"

namespace kavrin::ui {

void export_done_screen(const exports::ExportOutcome& outcome, bool leave_enabled, app::FrameActions& actions) {
  ImGui::Dummy(ImVec2(0, 24));
  ImGui::PushFont(style_font(app::TextStyle::Heading));
  label(app::kExportedHeading);
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, 16));
  // 16 points between the columns and 6 between the rows.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
  if (ImGui::BeginTable("##exported", 2, ImGuiTableFlags_NoPadOuterX)) {
    // Fits the widest label; the stretch column gets the remaining width, in which long values
    // wrap.
    ImGui::TableSetupColumn("##what", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("##value", ImGuiTableColumnFlags_WidthStretch);
    for (const app::ExportRow& row : app::export_rows(outcome)) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      label(row.label);
      ImGui::TableSetColumnIndex(1);
      // Paths are shown as they are, never shaped.
      ImGui::PushTextWrapPos(0.0f);
      wrapped_text(row.value);
      record_widget(row.value);
      ImGui::PopTextWrapPos();
    }
    ImGui::EndTable();
  }
  // Outside the if because the push came before BeginTable and must be undone even when no table
  // is drawn.
  ImGui::PopStyleVar();
  ImGui::Dummy(ImVec2(0, 20));
  // The button call stands left of && so that it is drawn even while leaving is blocked; swapped,
  // the button would vanish.
  if (button(app::kExportedBack) && leave_enabled) actions.exported = app::ExportedAction::Back;
  ImGui::SameLine();
  if (button(app::kExportedOpenFolder)) actions.open_folder = app::export_folder(outcome);
  ImGui::SameLine();
  if (button(app::kExportedNewJob) && leave_enabled) actions.exported = app::ExportedAction::NewJob;
}

app::FrameActions draw_exported_screen(const app::App& app, const app::FrameView& view) {
  app::FrameActions actions;
  // The panel must begin before the test of exported, since end_central_panel runs on every path;
  // without an outcome the panel stays empty.
  if (begin_central_panel() && app.screen.exported) {
    export_done_screen(*app.screen.exported, view.leave_enabled, actions);
  }
  end_central_panel();
  return actions;
}

}  // namespace kavrin::ui
