// The window's fonts and style handed to ImGui: the two derived faces
// built into the program, loaded from memory with the FreeType builder,
// one ImFont per text style size, the glyph ranges and the colours. The
// monospace style is ImGui's own monospaced face with the Thai face merged
// behind it for what the former lacks.
#pragma once

#include <imgui.h>

#include "app/window_look.h"

namespace kavrin::ui {

// Adds the fonts of every text style to the context's atlas (not built
// yet); the Body font becomes the default. False when a face cannot be
// used (the toolkit's own font is then used for everything).
bool load_window_fonts(ImGuiIO& io);

// The font of a text style (the default font before load_window_fonts).
ImFont* style_font(app::TextStyle style);

// Colours and spacing of the window.
void apply_window_style(ImGuiStyle& style);

}  // namespace kavrin::ui
