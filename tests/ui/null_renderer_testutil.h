// An ImGui context for drawing without a window: the window's fonts in a
// built atlas, no backend, no imgui.ini. Tests drive it through io.MousePos,
// io.MouseDown, the keys and DeltaTime, and read what was drawn from the
// widget registry or the draw data.
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>

#include "app/window_look.h"

namespace kavrin::ui::testing {

// The key index mapped to Escape: press it with io.KeysDown[kEscapeKey].
inline constexpr int kEscapeKey = 27;

struct NullRendererOptions {
  ImVec2 display_size{1500, 940};
  float delta_time = 0.05f;
  // The window's colours and spacing, as the window applies them.
  bool window_style = true;
};

// Owns the one ImGui context from construction to destruction, with the
// widget registry installed. As a fixture's member, declare it before the
// members that use the context (they are destroyed first) and after a
// toolkit allocator, which must be in place before the context is made.
class NullRendererContext {
 public:
  explicit NullRendererContext(const NullRendererOptions& options = {});
  ~NullRendererContext();
  NullRendererContext(const NullRendererContext&) = delete;
  NullRendererContext& operator=(const NullRendererContext&) = delete;

  bool fonts_loaded() const { return fonts_loaded_; }

 private:
  bool fonts_loaded_ = false;
};

// One frame (the registry emptied first) with `draw` inside a borderless
// window that fills the display.
void draw_in_full_window(const std::function<void()>& draw);

// The first tooltip is up in the last frame.
bool tooltip_shown();
// Vertices drawn in `colour` in the last frame.
int vertices_in(app::Rgba colour);

// The least room, in the last frame, between a glyph drawn within
// [x0 - 8, x1] × [y0, y1] and the left edge of the clip rectangle it was
// drawn in: negative when a glyph crosses that edge (it is cut there), 0
// when it touches it. None when no glyph lies there.
std::optional<float> glyph_room_left(float x0, float y0, float x1, float y1);

}  // namespace kavrin::ui::testing
