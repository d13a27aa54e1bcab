// Test builds only: which widget was drawn where. The label and button
// wrappers report label -> rectangle of the current frame here once the
// registry is installed; the product binary never links this.
#pragma once

#include <imgui.h>

#include <filesystem>
#include <map>
#include <string>

namespace kavrin::ui {

struct WidgetRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Installs the recorder; the registry is emptied at each begin_registry_frame.
void install_widget_registry();
void begin_registry_frame();
// The widgets of the current frame, by label (the last one drawn wins).
const std::map<std::string, WidgetRect>& widget_registry();
// One line per widget: "x0 y0 x1 y1\tlabel"; written to a temporary file
// and renamed, so a reader never sees half a frame.
bool write_widget_registry(const std::filesystem::path& path);

}  // namespace kavrin::ui
