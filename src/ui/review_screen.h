// The Review screen: the results banner on top, the detail panel with the
// patient card and the code editor on the right, the review table in the
// middle. Everything it shows comes from app/review_view.h; what the user
// clicks is returned as FrameActions (ReviewRequests for the table, the
// header, clear all and the editor) and applied by the next logic step.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/frame.h"
#include "app/review_view.h"

namespace kavrin::ui {

// The colour of a tone in the current theme.
ImU32 tone_colour(app::Tone tone);

// One label of up to three pieces (a missing second piece drops the third),
// each shaped; the second in amber when `highlight`. Without `wrap` one line
// cut with "…" at the available width, else wrapped. True when clicked.
bool segmented_label(std::string_view first, std::optional<std::string_view> second,
                     std::optional<std::string_view> third, bool highlight, bool wrap);

// --- Banner (top panel body) and the saved-result notice panel's body.
void results_banner(const app::App& app, const app::FrameView& view, app::FrameActions& actions);
void results_header(const app::App& app);
void results_footer(const app::App& app, const app::FrameView& view, app::FrameActions& actions);
void saved_result_notice(std::string_view text);

// --- Table (central panel body).
void review_screen(const app::App& app, app::ReviewRequests& requests);
void review_table_header(const app::App& app, app::ReviewRequests& requests);
void sort_header_button(const app::App& app, std::string_view title, app::ReviewColumn column,
                        app::ReviewRequests& requests);
// Body row `row` of the table (a table row must be current).
void review_table_rows(const app::App& app, std::uint64_t row, app::ReviewRequests& requests);

// --- Detail panel (right panel body).
void row_detail_panel(const app::App& app, app::ReviewRequests& requests);
void detail_panel_placeholder();
void detail_panel_scroll(const app::DetailPanelView& view, const grouper::CodeTable& codes,
                         app::ReviewRequests& requests);
void code_edit_window(const app::DetailPanelView& view, const grouper::CodeTable& codes,
                      app::CodeEditorUpdate& editor);
void card_section_rows(const exports::CardSection& section, const app::DetailPanelView& view);
// The search field; true when its text changed or it was clicked or
// activated this frame (`changed` tells the first).
bool code_search_field(std::string& search_text, bool& changed);
void code_candidate_list(const std::vector<std::string>& candidates, const grouper::CodeTable& codes,
                         std::uint64_t selection_key, app::CodeEditorUpdate& editor);
void code_edit_buttons(const app::CodeEditorUpdate& editor, bool has_manual_original,
                       const std::optional<std::string>& message, app::EditAction& action);

}  // namespace kavrin::ui
