/*
 * Draws one frame in a fixed order: shared panel setup, the saved notice at the top if there is
 * one, then the screen for the current kind, whose actions go straight back to the caller.
 */
#include "ui/screens.h"

#include <imgui.h>

#include "ui/fonts.h"
#include "ui/helpers.h"
#include "ui/text.h"

namespace kavrin::ui {

app::FrameActions draw_frame(const app::App& app, const app::FrameView& view) {
  begin_frame_panels();
  if (view.saved_notice) {
    if (begin_side_panel("##saved-notice", PanelSide::Top)) wrapped_label(*view.saved_notice);
    end_side_panel();
  }
  switch (app.screen.kind) {
    case app::ScreenKind::Start: return draw_start_screen(app, view);
    case app::ScreenKind::Running: return draw_running_screen(app, view);
    case app::ScreenKind::Review: return draw_review_screen(app, view);
    case app::ScreenKind::Audit: return draw_audit_screen(app, view);
    case app::ScreenKind::Exported: return draw_exported_screen(app, view);
  }
  // Reached only for a kind outside the cases above, and reports no action.
  return {};
}

}  // namespace kavrin::ui
