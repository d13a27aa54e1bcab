/*
 * Draws the central panel while a job runs: a spinner line until there is a run, then a bar,
 * counters and a cancel button. draw_running_screen picks between the two from the frame's view
 * and passes its figures down. The application state is read, not changed; a cancel click leaves
 * as a flag in the returned actions.
 */
#include "ui/progress_screens.h"

#include <imgui.h>

#include <algorithm>

#include "app/progress_view.h"
#include "app/start_view.h"
#include "ui/fonts.h"
#include "ui/helpers.h"
#include "ui/screens.h"
#include "ui/text.h"

namespace kavrin::ui {
namespace {

void heading() {
  ImGui::PushFont(style_font(app::TextStyle::Heading));
  label(app::kHeadingText);
  ImGui::PopFont();
}

float default_spinner_radius() { return ImGui::GetTextLineHeight() * 0.5f; }

// The application may supply its own clock; elapsed time has to be measured with the same clock
// that stamped run_started.
std::chrono::steady_clock::time_point now_of(const app::App& app) {
  return app.seams.now ? app.seams.now() : std::chrono::steady_clock::now();
}

}  // namespace

void preparing_row() {
  spinner("##preparing", default_spinner_radius());
  ImGui::SameLine();
  label(app::kPreparingJobText);
}

void preparing_screen() {
  heading();
  ImGui::Dummy(ImVec2(0.0f, 24.0f));
  preparing_row();
}

void progress_counters(std::uint64_t processed, std::uint64_t run_total, std::uint64_t failed,
                       std::uint64_t proposals, std::uint64_t elapsed_seconds) {
  constexpr float kColumnSpacing = 32.0f;
  constexpr float kRowSpacing = 10.0f;
  const auto rows = app::progress_counters(processed, run_total, failed, proposals, elapsed_seconds);
  // The label column is as wide as its widest label, measured in this
  // frame: a table sized from an earlier frame's content cut the labels
  // in the frame the view appeared.
  float label_width = 0.0f;
  for (const app::CounterRow& row : rows) {
    label_width = std::max(label_width, ImGui::CalcTextSize(shaped(row.label).c_str()).x);
  }
  const float left = ImGui::GetCursorPosX();
  // Only the vertical spacing changes, and it has to be popped after the rows so the widgets below
  // keep the normal one.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, kRowSpacing));
  for (const app::CounterRow& row : rows) {
    label(row.label);
    // The offset counts from the window's left edge, not from the label's end, so the values line
    // up: left 8 and a widest label of 120 put them at 8 + 120 + 32 = 160.
    ImGui::SameLine(left + label_width + kColumnSpacing, 0.0f);
    label(row.value);
  }
  ImGui::PopStyleVar();
}

void cancelling_row() {
  spinner("##cancelling", default_spinner_radius());
  ImGui::SameLine();
  label(app::kCancellingText, app::kWarningOrange);
}

void progress_screen(const app::App& app, float progress_fraction, std::uint64_t processed, std::uint64_t run_total,
                     app::FrameActions& actions) {
  heading();
  if (app.notice) label(*app.notice, app::kWarningOrange);
  if (app.show_mock_banner) label(app::kMockBadgeText, app::kWarningOrange);
  ImGui::Dummy(ImVec2(0.0f, 24.0f));

  // The floor of 96 keeps the bar from shrinking to nothing, or to a negative width, in a very
  // narrow panel.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 96.0f);
  const std::string text = app::progress_bar_text(progress_fraction);
  ImGui::ProgressBar(app::progress_bar_value(progress_fraction), ImVec2(width, 26.0f), text.c_str());
  ImGui::Dummy(ImVec2(0.0f, 16.0f));

  progress_counters(processed, run_total, app.failed, app.suggestion_count,
                    app::elapsed_seconds(app.run_started, now_of(app)));
  ImGui::Dummy(ImVec2(0.0f, 20.0f));

  // Once a cancel has been taken the button gives way to the spinner line, so it cannot be
  // requested twice. Before that, a click without a run is dropped.
  if (app.cancelled) {
    cancelling_row();
  } else if (button(app::kCancelRunText) && app.run) {
    actions.cancel_run = true;
  }
}

app::FrameActions draw_running_screen(const app::App& app, const app::FrameView& view) {
  app::FrameActions actions;
  if (begin_central_panel()) {
    if (view.preparing) {
      preparing_screen();
    } else {
      progress_screen(app, view.fraction, view.processed, view.total, actions);
    }
  }
  end_central_panel();
  return actions;
}

}  // namespace kavrin::ui
