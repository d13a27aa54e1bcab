// The credits button with the null renderer: its runs are drawn in their
// colours, its tooltip shows on hover even while disabled.
#include "ui/account_panel.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "ui/null_renderer_testutil.h"
#include "ui/widget_registry.h"

namespace kavrin::ui {
namespace {

using testing::tooltip_shown;
using testing::vertices_in;

// Each test draws the button through frame(), which reports whether it was clicked in that frame,
// then reads the drawn vertices, the tooltip state or the widget registry. hover() takes its
// position from the registry, so the button must have been drawn before.
class CreditButtonDrawn : public ::testing::Test {
 protected:
  testing::NullRendererContext context{{.display_size = ImVec2(1000, 300), .window_style = false}};

  bool frame(const app::CreditButton& b, bool enabled) {
    bool clicked = false;
    testing::draw_in_full_window([&] { clicked = credit_button_widget(b, enabled); });
    return clicked;
  }

  void hover(const std::string& widget) {
    // at() throws for a name that was not drawn, which fails the test.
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
  // The button is registered under the joined text of its runs: label, "0" and "+5".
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
  // A click needs the press and the release in separate frames; the release frame reports it, and
  // only in the enabled pass.
  for (bool enabled : {false, true}) {
    io.MouseDown[0] = true;
    (void)frame(plain, enabled);
    io.MouseDown[0] = false;
    EXPECT_EQ(frame(plain, enabled), enabled);
  }
}

}  // namespace
}  // namespace kavrin::ui
