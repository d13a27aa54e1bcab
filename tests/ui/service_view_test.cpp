// The window's service view with the null renderer: the account strip's
// buttons by sign-in state and busy flag, and the sign-in window's save of
// a malformed token. Clicks go through io.MousePos and io.MouseDown.
#include "ui/service_view.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <deque>
#include <string>

#include "app/account_view.h"
#include "app/service_panel.h"
#include "ui/fonts.h"
#include "ui/widget_registry.h"

namespace kavrin::ui {
namespace {

class ServiceViewOnNullRenderer : public ::testing::Test {
 protected:
  ServiceViewOnNullRenderer() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1500, 940);
    io.DeltaTime = 0.05f;
    EXPECT_TRUE(load_window_fonts(io));
    apply_window_style(ImGui::GetStyle());
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    install_widget_registry();
    // Task bodies are kept and never run: the panel stays as set here.
    app::Seams seams{[this](app::TaskBody body) { held_.push_back(std::move(body)); },
                     [] { return std::chrono::steady_clock::now(); },
                     [](const std::string&) -> std::optional<std::string> { return std::nullopt; }, nullptr};
    app_ = app::create_app(app::LaunchSettings{}, std::move(seams));
    use_window_service_view(*app_);
  }
  ~ServiceViewOnNullRenderer() override {
    app_.reset();
    ImGui::DestroyContext();
  }

  app::ServicePanel& panel() { return app_->service; }

  // One frame: the strip, and the sign-in window while it is open (closed
  // by its own close box, as the controller does).
  void frame() {
    begin_registry_frame();
    ImGui::NewFrame();
    app_->service_view->account_panel(busy_, panel(), false, app_->run);
    if (panel().login_open && !app_->service_view->connection_settings_panel(!busy_, panel(), false)) {
      panel().login_open = false;
    }
    ImGui::Render();
  }

  // Press and release over the centre of `widget` as drawn last frame.
  void click(const std::string& widget) {
    const auto& reg = widget_registry();
    auto it = reg.find(widget);
    ASSERT_NE(it, reg.end()) << widget;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((it->second.x0 + it->second.x1) / 2, (it->second.y0 + it->second.y1) / 2);
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  }

  bool drawn(const std::string& widget) { return widget_registry().count(widget) > 0; }

  bool busy_ = false;
  std::deque<app::TaskBody> held_;
  std::unique_ptr<app::App> app_;
};

TEST_F(ServiceViewOnNullRenderer, SignedOutSignInOpensTheLoginWindowUnlessBusy) {
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy);
    busy_ = busy;
    panel().login_open = false;
    frame();
    ASSERT_TRUE(drawn(std::string(app::kSignInButtonText)));
    EXPECT_FALSE(drawn(std::string(app::kSignOutButtonText)));
    click(std::string(app::kSignInButtonText));
    EXPECT_EQ(panel().login_open, !busy);
  }
}

TEST_F(ServiceViewOnNullRenderer, SignedInShowsCreditsAndLogOut) {
  panel().sign_in_state = app::SignInState::SignedIn;
  panel().account = protocol::Account{};
  panel().account->available_total = 12;
  panel().status_line = "สถานะทดสอบ";
  frame();
  EXPECT_TRUE(drawn("เครดิตคงเหลือ 12"));
  EXPECT_TRUE(drawn(std::string(app::kSignOutButtonText)));
  EXPECT_TRUE(drawn("สถานะทดสอบ"));
  EXPECT_FALSE(drawn(std::string(app::kSignInButtonText)));
}

TEST_F(ServiceViewOnNullRenderer, CreditsClickRequestsARefresh) {
  panel().sign_in_state = app::SignInState::SignedIn;
  panel().account = protocol::Account{};
  frame();
  click("เครดิตคงเหลือ 0");
  // The refresh task was started (held) and the figures dropped.
  EXPECT_EQ(panel().stage, app::ServiceStage::AccountRefresh);
  EXPECT_FALSE(panel().account);
  EXPECT_EQ(held_.size(), 2u);  // the grouper preparation and the refresh
}

TEST_F(ServiceViewOnNullRenderer, MalformedTokenIsReportedAndLeavesNothingTyped) {
  panel().login_open = true;
  frame();
  ASSERT_TRUE(drawn("token field"));
  click("token field");
  ImGui::GetIO().AddInputCharactersUTF8("abc");
  frame();
  ASSERT_EQ(panel().token_input, "abc");
  click(std::string(app::kSaveAndSignInText));
  EXPECT_EQ(panel().connection_error, std::optional<std::string>("รูปแบบโทเคนไม่ถูกต้อง"));
  EXPECT_EQ(panel().token_input, "");
  EXPECT_EQ(panel().stage, app::ServiceStage::None);
  const ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
  EXPECT_EQ(state.CurLenA, 0);
  EXPECT_EQ(state.TextA.Size, 0);
  EXPECT_TRUE(panel().login_open);
  frame();
  EXPECT_TRUE(drawn("รูปแบบโทเคนไม่ถูกต้อง"));
  EXPECT_EQ(panel().token_input, "");
}

}  // namespace
}  // namespace kavrin::ui
