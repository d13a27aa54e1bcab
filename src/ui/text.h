// Every text the window draws goes through here: shaped for the Thai
// fonts first, then handed to the toolkit. The label and button wrappers
// also report their rectangle to the widget registry of test builds.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/window_look.h"

namespace kavrin::ui {

// The shaped text (a copy; ImGui wants a terminated string).
std::string shaped(std::string_view text);

ImU32 to_imgui(app::Rgba colour);
inline constexpr app::Rgba kOrange{239, 108, 0, 255};
inline constexpr app::Rgba kGreen{46, 125, 50, 255};

// A label, optionally coloured.
void label(std::string_view text, std::optional<app::Rgba> colour = std::nullopt);
// A wrapped label in the available width.
void wrapped_label(std::string_view text, std::optional<app::Rgba> colour = std::nullopt);
// A label cut with "…" to `max_width`.
void ellipsis_label(std::string_view text, float max_width);
// Pieces of one line, each in its own colour (none: the text colour).
struct LabelPiece {
  std::string_view text;
  std::optional<app::Rgba> colour;
};
void multi_colour_label(std::initializer_list<LabelPiece> pieces);
// A button; true when clicked.
bool button(std::string_view text, bool enabled = true);

// The text cut to `max_width` with "…" (already shaped input).
std::string fit_with_ellipsis(const std::string& shaped_text, float max_width);

// The test builds' hook: label -> rectangle of each wrapped widget drawn.
using WidgetRecorder = void (*)(std::string_view label, const ImRect& rect);
void set_widget_recorder(WidgetRecorder recorder);
// Reports the last item drawn (a check box, a row) under `label`.
void record_item(std::string_view label);

}  // namespace kavrin::ui
