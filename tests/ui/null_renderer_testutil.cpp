/*
 * Sets up an ImGui context that needs no window or graphics device, runs single frames in it and
 * measures what they drew. A frame clears the widget registry, lets the caller draw, then ends
 * with Render, which produces the draw data. The vertex count and the glyph measurement read that
 * data, so a frame must have been rendered before either is called.
 */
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
  // A non-fatal check, since gtest's fatal ones cannot be used in a constructor; setup goes on and
  // fonts_loaded() reports the failure.
  EXPECT_TRUE(fonts_loaded_);
  if (options.window_style) apply_window_style(ImGui::GetStyle());
  // Building the atlas is what a renderer backend would do first.
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // NewFrame asserts that the atlas is built. The pixels stay owned by the atlas.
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
  // ImGui keeps a window after it stops being drawn, so finding it is not enough.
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

std::optional<float> glyph_room_left(float x0, float y0, float x1, float y1) {
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  std::optional<float> least;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) continue;
      for (unsigned int e = 0; e < cmd.ElemCount; ++e) {
        const ImDrawVert& v = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + e]];
        if (v.uv.x == white.x && v.uv.y == white.y) continue;  // a shape, not a glyph
        if (v.pos.y < y0 || v.pos.y > y1 || v.pos.x < x0 - 8 || v.pos.x > x1) continue;
        // With the clip edge at 100, vertices at 104 and 97 give 4 and -3; -3 is returned.
        const float room = v.pos.x - cmd.ClipRect.x;
        if (!least || room < *least) least = room;
      }
    }
  }
  return least;
}

}  // namespace kavrin::ui::testing
