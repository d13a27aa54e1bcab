#include "ui/null_renderer_testutil.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "ui/fonts.h"
#include "ui/text.h"
#include "ui/widget_registry.h"

namespace kavrin::ui::testing {

NullRendererContext::NullRendererContext(const NullRendererOptions& options) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = options.display_size;
  io.DeltaTime = options.delta_time;
  io.KeyMap[ImGuiKey_Escape] = kEscapeKey;
  fonts_loaded_ = load_window_fonts(io);
  EXPECT_TRUE(fonts_loaded_);
  if (options.window_style) apply_window_style(ImGui::GetStyle());
  // Building the atlas is what a renderer backend would do first.
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  install_widget_registry();
}

NullRendererContext::~NullRendererContext() { ImGui::DestroyContext(); }

void draw_in_full_window(const std::function<void()>& draw) {
  begin_registry_frame();
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoDecoration);
  draw();
  ImGui::End();
  ImGui::Render();
}

bool tooltip_shown() {
  ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
  return w && w->Active;
}

int vertices_in(app::Rgba colour) {
  int n = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i) {
    for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) n += v.col == to_imgui(colour);
  }
  return n;
}

}  // namespace kavrin::ui::testing
