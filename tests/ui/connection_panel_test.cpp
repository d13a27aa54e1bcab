// The sign-in form with the null renderer: a typed token leaves no copy in
// the token field or in the toolkit's edit buffers once saved and the edit
// forgotten.
#include "ui/connection_panel.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>

#include "ui/null_renderer_testutil.h"
#include "ui/token_probe.h"
#include "ui/widget_registry.h"

namespace kavrin::ui {
namespace {

using token_probe::holds_probe;
using token_probe::kToken;

class TokenForm : public ::testing::Test {
 protected:
  // Made before the context and released after it.
  token_probe::CheckedToolkitAllocator allocator_;
  testing::NullRendererContext context_{{.display_size = ImVec2(1000, 700), .window_style = false}};

  // One frame of the form; on a click of its enabled button `on_save` runs
  // inside the frame, as the sign-in window acts on it. True on that click.
  bool frame(const app::ConnectionPanelView& view, const std::function<void()>& on_save = {}) {
    bool clicked = false;
    testing::draw_in_full_window([&] {
      clicked = connection_form(view, token_input);
      if (clicked && on_save) on_save();
    });
    return clicked;
  }

  // Press and release over `widget`; returns what the release frame gave.
  bool click(const std::string& widget, const app::ConnectionPanelView& view,
             const std::function<void()>& on_save = {}) {
    const WidgetRect r = widget_registry().at(widget);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
    io.MouseDown[0] = true;
    (void)frame(view, on_save);
    io.MouseDown[0] = false;
    return frame(view, on_save);
  }

  std::string token_input;
};

const app::ConnectionPanelView kEditable{true, true, std::nullopt};

TEST_F(TokenForm, SavedTokenLeavesNoByteInTheFieldOrTheEditBuffers) {
  (void)frame(kEditable);
  (void)click("token field", kEditable);
  for (char c : kToken) {  // one key per frame, as typed
    ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
    (void)frame(kEditable);
  }
  ASSERT_EQ(token_input, kToken);  // typed into the field
  const char* storage = token_input.data();
  const std::size_t capacity = token_input.capacity();

  // The save takes the field's bytes (wiped in place) and the toolkit's.
  ASSERT_TRUE(click("บันทึกและเข้าสู่ระบบ", kEditable, [this] {
    app::wipe_text(token_input);
    forget_text_edit();
  }));
  EXPECT_TRUE(token_input.empty());
  ASSERT_EQ(token_input.data(), storage);  // the same storage, overwritten
  EXPECT_FALSE(holds_probe(reinterpret_cast<const unsigned char*>(storage), capacity));
  const ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
  EXPECT_EQ(state.TextW.Data, nullptr);
  EXPECT_EQ(state.TextA.Data, nullptr);
  EXPECT_EQ(state.InitialTextA.Data, nullptr);
  EXPECT_FALSE(holds_probe(reinterpret_cast<const unsigned char*>(&state.Stb), sizeof(state.Stb)));
  EXPECT_EQ(ImGui::GetActiveID(), 0u);
  (void)frame(kEditable);
  EXPECT_EQ(token_probe::g_freed_with_token, 0);
}

TEST_F(TokenForm, LockedFormShowsTheTextAndIgnoresClicks) {
  const app::ConnectionPanelView locked{false, false, std::string(app::kEnvLockedEditText)};
  token_input = std::string(kToken);
  (void)frame(locked);
  EXPECT_TRUE(widget_registry().contains(std::string(app::kEnvLockedEditText)));
  EXPECT_FALSE(click("บันทึกและเข้าสู่ระบบ", locked));
  EXPECT_EQ(token_input, kToken);  // nothing was taken
}

TEST_F(TokenForm, MessageAreaKeepsTheFormsHeight) {
  (void)frame(kEditable);
  const float without = widget_registry().at("บันทึกและเข้าสู่ระบบ").y0;
  (void)frame(app::ConnectionPanelView{true, true, std::string("รูปแบบโทเคนไม่ถูกต้อง")});
  EXPECT_FLOAT_EQ(widget_registry().at("บันทึกและเข้าสู่ระบบ").y0, without);
}

}  // namespace
}  // namespace kavrin::ui
