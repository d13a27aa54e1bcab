// The Start screen's run controls (its bottom panel): the start button, the
// buttons for earlier work, the busy and grouper indicators, the folder
// button with the credit warning, the warning lines under the row, and the
// re-analysis confirmation. Clicks are reported in FrameActions; the next
// logic step carries them out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/frame.h"

namespace kavrin::ui {

// The colour of error texts (grouper failure, unreadable tables, notices).
inline constexpr app::Rgba kErrorText{255, 0, 0, 255};

// The bottom panel with the row and the warning lines.
void run_controls_panel(const app::App& app, const std::optional<std::string>& saved_work_label,
                        const std::vector<app::StartWarning>& start_warnings, app::FrameActions& actions);
// The row of buttons and indicators.
void run_controls(const app::App& app, const std::optional<std::string>& saved_work_label,
                  app::FrameActions& actions);
// A spinner and a weak label, centred on the row: the window's line for
// work in progress.
void weak_spinner_row(const char* id, std::string_view text);
// Each warning as a wrapping line in its own colour.
void notice_list(const std::vector<app::StartWarning>& start_warnings);
// Right-aligned: the credit warning (when set) and "เปิดโฟลเดอร์".
void folder_and_credit_row(bool insufficient_credits, app::FrameActions& actions);

struct ReanalysisAnswer {
  bool confirmed = false;
  // Cancel clicked, Escape, or a click outside.
  bool cancelled = false;
};
// The modal confirmation over the dimmed window for one frame. `opened`:
// the dialog appeared in this frame, so its cancel button takes the focus.
ReanalysisAnswer confirm_reanalysis(std::string_view body, bool opened);
// Closes the dialog's popup when the logic step has closed the dialog.
void close_reanalysis_popup();
// The dialog's content, its button row and its cancel button.
ReanalysisAnswer reanalysis_dialog(std::string_view body, bool opened);
ReanalysisAnswer reanalysis_buttons(bool opened);
bool cancel_button(bool opened);

}  // namespace kavrin::ui
