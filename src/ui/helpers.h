// What the window needs beyond Dear ImGui 1.86: fixed panels cut from the
// remaining rectangle, wrapped flows and right-to-left rows, a spinner, a
// modal that closes on Escape and on a click outside it, tooltips with a
// delay (also on disabled items), a minimum width for a stretch column,
// typed per-widget memory and a help cursor.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <any>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace kavrin::ui {

// --- Panels: each cuts its rectangle from what the earlier panels of the
// frame left; the central one takes the rest. Heights of top and bottom
// panels are measured from their content of the previous frame.
// begin_frame_panels starts the layout at the first call of a frame; later
// calls in the same frame keep the cuts already made.
void begin_frame_panels();
enum class PanelSide : std::uint8_t { Top, Bottom, Right };
// `size` is the fixed width of a right panel; top and bottom panels take
// their content's height (at least `min_height`).
bool begin_side_panel(const char* id, PanelSide side, float size = 0.0f, float min_height = 20.0f);
void end_side_panel();
bool begin_central_panel();
void end_central_panel();
// What is left for the central panel.
ImRect remaining_rect();

// --- Flows: items placed left to right, wrapping to a new line when the
// next does not fit; a right-to-left row places items from the right edge.
void flow_item_start(float item_width);
// The cursor x at which a row of total `width` must start to end at the
// right edge of the available region.
void right_to_left_row(float width);
// The width of a stretch column: what `total` leaves after `fixed`, but
// never less than `min_width`.
float stretch_width(float total, float fixed, float min_width);
// The width of a button labelled `text` (shaped) in the current font.
float button_width(std::string_view text);

// --- A spinner of `radius` turning with the input clock.
void spinner(const char* id, float radius);

// --- Modal: `open` is set by the caller; returns true while drawing its
// content (then call end_modal). It closes (open becomes false) on Escape
// while it is the top modal and on a click outside its window.
bool begin_modal(const char* id, bool& open);
void end_modal();

// --- Tooltip shown after the mouse rests `delay` seconds on the last item,
// also when that item is disabled.
void delayed_tooltip(std::string_view text, float delay);

// --- Typed per-widget memory, keyed by ImGuiID, kept for the life of the
// ImGui context (never saved).
class WidgetMemory {
 public:
  template <class T>
  T* get(ImGuiID id) {
    auto it = values_.find(id);
    return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <class T>
  T& get_or(ImGuiID id, T initial) {
    auto [it, inserted] = values_.try_emplace(id, std::move(initial));
    if (!std::any_cast<T>(&it->second)) it->second = T{};
    return *std::any_cast<T>(&it->second);
  }
  void remove(ImGuiID id) { values_.erase(id); }

 private:
  std::unordered_map<ImGuiID, std::any> values_;
};
WidgetMemory& widget_memory();

// --- Help cursor: GLFW 3.3 has none, so the host makes one from an image;
// a widget asks for it while hovered and the host shows it.
void request_help_cursor();
bool help_cursor_requested();  // this frame; cleared by begin_frame_panels
// The help cursor's image: 16 x 16 RGBA, a question mark in a circle.
const unsigned char* help_cursor_pixels();
inline constexpr int kHelpCursorSize = 16;

}  // namespace kavrin::ui
