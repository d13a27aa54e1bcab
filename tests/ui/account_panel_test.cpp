// The credits button with the null renderer: its runs are drawn in their
// colours, its tooltip shows on hover even while disabled.
#include "ui/account_panel.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "ui/fonts.h"
#include "ui/text.h"
#include "ui/widget_registry.h"

namespace kavrin::ui {
namespace {

class CreditButtonDrawn : public ::testing::Test {
 protected:
  CreditButtonDrawn() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1000, 300);
    io.DeltaTime = 0.05f;
    EXPECT_TRUE(load_window_fonts(io));
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    install_widget_registry();
  }
  ~CreditButtonDrawn() override { ImGui::DestroyContext(); }

  bool frame(const app::CreditButton& b, bool enabled) {
    begin_registry_frame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##strip", nullptr, ImGuiWindowFlags_NoDecoration);
    const bool clicked = credit_button_widget(b, enabled);
    ImGui::End();
    ImGui::Render();
    return clicked;
  }

  // Vertices drawn in `colour` in the last frame.
  static int vertices_in(app::Rgba colour) {
    int n = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
      for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) n += v.col == to_imgui(colour);
    }
    return n;
  }

  static bool tooltip_shown() {
    ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
    return w && w->Active;
  }

  void hover(const std::string& widget) {
    const WidgetRect r = widget_registry().at(widget);
    ImGui::GetIO().MousePos = ImVec2((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
  }
};

const app::CreditButton kHeld{{{"เครดิตคงเหลือ ", std::nullopt}, {"0", app::kCreditRed}, {"+5", app::kCreditOrange}},
                              std::string(app::kReservedCreditTooltip)};

TEST_F(CreditButtonDrawn, RunsInTheirColoursAndTheTooltipWhileDisabled) {
  (void)frame(kHeld, false);
  EXPECT_GT(vertices_in(app::kCreditRed), 0);
  EXPECT_GT(vertices_in(app::kCreditOrange), 0);
  hover("เครดิตคงเหลือ 0+5");
  (void)frame(kHeld, false);
  (void)frame(kHeld, false);
  EXPECT_TRUE(tooltip_shown());
}

TEST_F(CreditButtonDrawn, NoTooltipWithoutHeldCreditsAndClicksOnlyWhenEnabled) {
  const app::CreditButton plain{{{"เครดิตคงเหลือ ", std::nullopt}, {"12", std::nullopt}}, std::nullopt};
  (void)frame(plain, true);
  EXPECT_EQ(vertices_in(app::kCreditRed), 0);
  hover("เครดิตคงเหลือ 12");
  (void)frame(plain, true);
  (void)frame(plain, true);
  EXPECT_FALSE(tooltip_shown());
  ImGuiIO& io = ImGui::GetIO();
  for (bool enabled : {false, true}) {
    io.MouseDown[0] = true;
    (void)frame(plain, enabled);
    io.MouseDown[0] = false;
    EXPECT_EQ(frame(plain, enabled), enabled);
  }
}

}  // namespace
}  // namespace kavrin::ui
