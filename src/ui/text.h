// Every text the window draws goes through here: shaped for the Thai
// fonts first, then handed to the toolkit. The label and button wrappers
// also report their rectangle to the widget registry of test builds.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/window_look.h"

namespace kavrin::ui {

// The shaped text (a copy; ImGui wants a terminated string).
std::string shaped(std::string_view text);

ImU32 to_imgui(app::Rgba colour);
inline constexpr app::Rgba kOrange{239, 108, 0, 255};
inline constexpr app::Rgba kGreen{46, 125, 50, 255};

// A label, optionally coloured. Inside a text wrap position it wraps
// there, as wrapped_label does.
void label(std::string_view text, std::optional<app::Rgba> colour = std::nullopt);
// A wrapped label in the available width: broken at blanks and after
// punctuation, never inside a number (wrap_position).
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

// Where the line that starts at `text` ends when it is wrapped at `width`
// in `font` (at `size` pixels): after the last blank or punctuation mark
// that lets it fit, or at `end`, or before a line feed. A number
// ("0.2686", "1,234.50", "+0.0000") is never broken: the '.' and ',' inside
// it are no break. A word wider than the whole line is cut after its last
// character that fits, moved back to before a number it would split and
// never left before a mark that takes no room of its own; at least one
// character goes on the line. Blanks at the end of the line take no room.
const char* wrap_position(const ImFont& font, float size, const char* text, const char* end, float width);
// The lines of `text` (already shaped) wrapped at `width` in the current
// font, as [begin, end) byte ranges: its line feeds kept, the blanks at a
// wrap dropped.
std::vector<std::pair<std::size_t, std::size_t>> wrap_lines(std::string_view text, float width);
// `text` with a line feed at each of its wrap_lines.
std::string wrapped(std::string_view text, float width);
// Draws `text` (already shaped, or never shaped, like a path) wrapped at
// the current text wrap position, as ImGui would wrap it, but with
// wrap_position's breaks; unwrapped when no wrap position is set.
void wrapped_text(std::string_view text);

// The test builds' hook: label -> rectangle of each wrapped widget drawn.
using WidgetRecorder = void (*)(std::string_view label, const ImRect& rect);
void set_widget_recorder(WidgetRecorder recorder);
// Reports the last item drawn under `name` (for widgets without a text).
void record_widget(std::string_view name);
// Reports a text drawn on more than one line as "wrapped: " and its lines
// joined by "⏎", so that tests of the window can see where it broke.
void record_wrapped(std::string_view lines);

}  // namespace kavrin::ui
