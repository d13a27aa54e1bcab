/*
 * Keeps one map from widget label to rectangle, filled through the recorder hook of ui/text.h and
 * written out as text on request. Once installed, the hook adds entries until begin_registry_frame
 * empties the map, so that call belongs before a frame's drawing.
 */
#include "ui/widget_registry.h"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

#include "ui/text.h"

namespace kavrin::ui {
namespace {

std::map<std::string, WidgetRect>& registry() {
  static std::map<std::string, WidgetRect> widgets;
  return widgets;
}

void record(std::string_view label, const ImRect& rect) {
  // The label is copied into an owned key, since the view may not outlive the call.
  registry()[std::string(label)] = WidgetRect{rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y};
}

}  // namespace

void install_widget_registry() { set_widget_recorder(&record); }
void begin_registry_frame() { registry().clear(); }
const std::map<std::string, WidgetRect>& widget_registry() { return registry(); }

bool write_widget_registry(const std::filesystem::path& path) {
  // Staged beside the target, so the rename stays within one directory.
  const std::filesystem::path staged = path.string() + ".new";
  {
    std::ofstream out(staged, std::ios::trunc);
    for (const auto& [label, r] : registry()) out << fmt::format("{:.0f} {:.0f} {:.0f} {:.0f}\t{}\n", r.x0, r.y0, r.x1, r.y1, label);
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(staged, path, ec);
  return !ec;
}

}  // namespace kavrin::ui
