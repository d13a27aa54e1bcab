/*
 * Draws the run controls and the re-analysis dialog anew each frame, and clicks leave only as
 * flags or as a returned answer. The panel wraps the button row, which reads a view computed from
 * the app, raises flags in the actions without ever clearing them, and ends with the right-aligned
 * folder part. The dialog's answer is built in the button row and passed up through the content to
 * the modal wrapper, which adds dismissal and settles conflicts. The wrapper and the closing
 * function share one popup name, so both must refer to the same popup.
 */
#include "ui/run_controls.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/run_controls_view.h"
#include "app/start_view.h"
#include "ui/fonts.h"
#include "ui/helpers.h"
#include "ui/start_screen.h"
#include "ui/text.h"

namespace kavrin::ui {
namespace {

constexpr const char* kReanalysisPopup = "##reanalysis";

}  // namespace

void weak_spinner_row(const char* id, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  const float radius = ImGui::GetTextLineHeight() * 0.5f;
  // Centres a spinner as tall as a text line within the taller button frame: with a line of 16 and
  // a frame of 22 the radius is 8 and the lift 3. It is never negative, so the spinner cannot move
  // above the row.
  const float lift = std::max(0.0f, (ImGui::GetFrameHeight() - radius * 2.0f) * 0.5f);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + lift);
  spinner(id, radius);
  ImGui::PopStyleColor();
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  weak_label(text);
}

void run_controls(const app::App& app, const std::optional<std::string>& saved_work_label,
                  app::FrameActions& actions) {
  const app::RunControlsView view = app::run_controls_view(app, saved_work_label);
  if (button(view.start_text, view.start_enabled)) actions.start = true;
  if (view.saved_work) {
    ImGui::SameLine();
    if (button(view.saved_work->text, view.saved_work->enabled)) {
      // One button serves two cases: the view decides whether a click resumes the work or just
      // opens it.
      if (view.saved_work->continues) {
        actions.continue_saved = true;
      } else {
        actions.open_saved = true;
      }
    }
  }
  if (view.open_saved) {
    ImGui::SameLine();
    if (button(view.open_saved->text, view.open_saved->enabled)) actions.open_saved = true;
  }
  if (view.busy != app::BusyIndicator::None) {
    ImGui::SameLine();
    weak_spinner_row("##busy", app::busy_text(view.busy));
  }
  // An error shows only while the grouper is pending, and then replaces the spinner.
  if (view.grouper_pending) {
    ImGui::SameLine();
    if (view.grouper_error) {
      ImGui::AlignTextToFramePadding();
      label(*view.grouper_error, kErrorText);
    } else {
      weak_spinner_row("##grouper", app::kPreparingGrouperText);
    }
  }
  // This part must come last, because it measures the width the earlier buttons left over.
  ImGui::SameLine();
  folder_and_credit_row(view.insufficient_credits, actions);
}

void folder_and_credit_row(bool insufficient_credits, app::FrameActions& actions) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float folder = button_width(app::kOpenFolderText);
  const float avail = ImGui::GetContentRegionAvail().x;
  float warning = 0.0f;
  if (insufficient_credits) {
    const float room = std::max(0.0f, avail - folder - spacing);
    // The button keeps its full width and the warning gets the rest: with 300 available, a button
    // of 100 and spacing of 8, a warning of 250 is cut to 192, which fills the row exactly.
    warning = std::min(ImGui::CalcTextSize(shaped(app::kInsufficientCreditsText).c_str()).x, room);
  }
  right_to_left_row(folder + (insufficient_credits ? warning + spacing : 0.0f));
  if (insufficient_credits) {
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(app::kWarningOrange));
    ellipsis_label(app::kInsufficientCreditsText, warning);
    ImGui::PopStyleColor();
    ImGui::SameLine();
  }
  if (button(app::kOpenFolderText)) actions.open_exports_folder = true;
}

void notice_list(const std::vector<app::StartWarning>& start_warnings) {
  for (const app::StartWarning& w : start_warnings) {
    wrapped_label(w.text, w.tone == app::WarningTone::Orange ? app::kWarningOrange : kErrorText);
  }
}

void run_controls_panel(const app::App& app, const std::optional<std::string>& saved_work_label,
                        const std::vector<app::StartWarning>& start_warnings, app::FrameActions& actions) {
  if (begin_side_panel("##run-controls", PanelSide::Bottom, 0.0f, 20.0f)) {
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
    run_controls(app, saved_work_label, actions);
    if (!start_warnings.empty()) {
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
      if (ImGui::BeginChild("##start-warnings", ImVec2(0.0f, ImGui::GetTextLineHeight()), false)) {
        notice_list(start_warnings);
      }
      // EndChild is required even when BeginChild returns false, unlike the modal's end call,
      // which stays inside its if.
      ImGui::EndChild();
      ImGui::PopStyleVar();
    }
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
  }
  end_side_panel();
}

bool cancel_button(bool opened) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // The focused button must not look pressed.
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, style.Colors[ImGuiCol_Button]);
  // Must stay the last item before the focus call, since GetItemID returns the id of the item
  // submitted most recently.
  const bool clicked = button(app::kReanalysisCancelText);
  ImGui::PopStyleColor();
  // The dialog's first frame gives the cancel button the focus, so that
  // keyboard navigation starts on the answer that spends nothing.
  if (opened) ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
  return clicked;
}

ReanalysisAnswer reanalysis_buttons(bool opened) {
  ReanalysisAnswer answer;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // The row's start depends on this sum, so it must match the buttons drawn below, including the
  // gap.
  right_to_left_row(button_width(app::kReanalysisConfirmText) + spacing + button_width(app::kReanalysisCancelText));
  answer.confirmed = button(app::kReanalysisConfirmText);
  ImGui::SameLine();
  answer.cancelled = cancel_button(opened);
  return answer;
}

ReanalysisAnswer reanalysis_dialog(std::string_view body, bool opened) {
  constexpr float kWidth = 520.0f;
  ImGui::Dummy(ImVec2(kWidth, 0.0f));
  ImGui::PushFont(style_font(app::TextStyle::Heading));
  label(app::kReanalysisHeadingText);
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  // The wrap position is measured from the window's left edge, so the cursor's offset is added to
  // keep the text column 520 wide.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kWidth);
  label(body);
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0.0f, 14.0f));
  return reanalysis_buttons(opened);
}

ReanalysisAnswer confirm_reanalysis(std::string_view body, bool opened) {
  ReanalysisAnswer answer;
  bool open = true;
  if (begin_modal(kReanalysisPopup, open)) {
    answer = reanalysis_dialog(body, opened);
    if (answer.confirmed || answer.cancelled) ImGui::CloseCurrentPopup();
    end_modal();
  }
  if (!open) answer.cancelled = true;  // Escape or a click outside
  // Cancelling wins when both happen in one frame, so the caller never receives both flags.
  if (answer.cancelled) answer.confirmed = false;
  return answer;
}

void close_reanalysis_popup() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  // GetID hashes the name with the current window's ID stack, so this finds the popup only when
  // called in the same ID scope that opened it.
  const ImGuiID id = ImGui::GetID(kReanalysisPopup);
  for (int level = 0; level < g.OpenPopupStack.Size; ++level) {
    if (g.OpenPopupStack[level].PopupId == id) {
      // Closes this popup and any stacked above it, returning focus to the window beneath. Without
      // a match nothing happens.
      ImGui::ClosePopupToLevel(level, true);
      return;
    }
  }
}

}  // namespace kavrin::ui
