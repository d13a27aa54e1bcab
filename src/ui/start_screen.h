// The Start screen's central panel: heading, version and test-mode badge,
// the drop zone, and below it the table checklist beside the data-set
// summary. It reads App and changes nothing; what it shows comes from the
// Start screen's view model (app/start_view.h).
#pragma once

#include <imgui.h>

#include <string_view>

#include "app/app.h"
#include "app/window_look.h"
#include "ingest/dataset_summary.h"

namespace kavrin::ui {

// A colour of the current style as an RGBA value.
app::Rgba theme_colour(ImGuiCol colour);
// A label in the style's weak (dimmed) text colour.
void weak_label(std::string_view text);

// The whole central panel (called inside it).
void drop_screen(const app::App& app, bool files_hovering);
// The prompt, centred in at least `min_height` points of the zone's inside.
void drop_zone_contents(float min_height);
// The checklist column and, for a set with admissions, the summary column.
void start_columns(const app::App& app);
void table_checklist(const app::App& app, float column_height);
void summary_scroll(const ingest::DatasetSummary& summary);
void summary_grid(const ingest::DatasetSummary& summary, float column_width);
void dataset_summary_view(const ingest::DatasetSummary& summary);
void summary_row(std::string_view label, std::string_view value);

// draw_start_screen (ui/screens.h) lays out the run controls' bottom panel,
// this central panel and, while it is open, the re-analysis confirmation.

}  // namespace kavrin::ui
