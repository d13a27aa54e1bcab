// The window's draw for `app-run --draw`: one frame of the current screen
// through ImGui with no renderer (a built atlas, no backend), its texts
// taken from the widget registry in drawing order.
#include <imgui.h>

#include "app/frame.h"
#include "app_run_draw.h"
#include "ui/fonts.h"
#include "ui/screens.h"
#include "ui/text.h"

namespace kavrin::dev {
namespace {

std::vector<std::string>* g_drawn = nullptr;

void record(std::string_view label, const ImRect&) {
  if (g_drawn) g_drawn->emplace_back(label);
}

std::vector<std::string> draw_once(app::App& a) {
  static ImGuiContext* context = [] {
    ImGuiContext* c = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1500, 940);
    io.DeltaTime = 1.0f / 60.0f;
    (void)ui::load_window_fonts(io);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    return c;
  }();
  ImGui::SetCurrentContext(context);
  std::vector<std::string> drawn;
  g_drawn = &drawn;
  ui::set_widget_recorder(&record);
  ImGui::NewFrame();
  app::FrameView view;  // what the screens show beyond App: nothing here
  (void)ui::draw_frame(a, view);
  ImGui::Render();
  ui::set_widget_recorder(nullptr);
  g_drawn = nullptr;
  return drawn;
}

const bool kInstalled = [] {
  app_run_drawer() = &draw_once;
  return true;
}();

}  // namespace
}  // namespace kavrin::dev
