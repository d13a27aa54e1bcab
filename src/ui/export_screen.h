// The Exported screen: what the export wrote, and back, show the folder
// and new job. Drawing only; the choice goes back as FrameActions.
#pragma once

#include "app/frame.h"
#include "exports/export_archive.h"

namespace kavrin::ui {

// `leave_enabled`: the screen guard has passed (back and new job act only
// then; the folder button acts at once).
void export_done_screen(const exports::ExportOutcome& outcome, bool leave_enabled, app::FrameActions& actions);

}  // namespace kavrin::ui
