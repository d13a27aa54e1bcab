// The draw half of a frame: lays out the panels of the current screen and
// returns what the user did, for the next logic step. One function per
// screen; until the screens are filled in, each draws its screen's name.
#pragma once

#include "app/app.h"
#include "app/frame.h"

namespace kavrin::ui {

app::FrameActions draw_frame(const app::App& app, const app::FrameView& view);

app::FrameActions draw_start_screen(const app::App& app, const app::FrameView& view);
app::FrameActions draw_running_screen(const app::App& app, const app::FrameView& view);
app::FrameActions draw_review_screen(const app::App& app, const app::FrameView& view);
app::FrameActions draw_audit_screen(const app::App& app, const app::FrameView& view);
app::FrameActions draw_exported_screen(const app::App& app, const app::FrameView& view);

}  // namespace kavrin::ui
