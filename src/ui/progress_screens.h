// The Running screen's central panel: the preparing view while a service
// job has no run yet, then the progress view with the bar, the counters and
// the cancel button. The texts and figures come from app/progress_view.h.
#pragma once

#include <chrono>
#include <cstdint>

#include "app/app.h"
#include "app/frame.h"

namespace kavrin::ui {

void preparing_screen();
void preparing_row();
// Reports a cancel click in `actions`.
void progress_screen(const app::App& app, float progress_fraction, std::uint64_t processed, std::uint64_t run_total,
                     app::FrameActions& actions);
void progress_counters(std::uint64_t processed, std::uint64_t run_total, std::uint64_t failed,
                       std::uint64_t proposals, std::uint64_t elapsed_seconds);
void cancelling_row();

// draw_running_screen (ui/screens.h) picks the view.

}  // namespace kavrin::ui
