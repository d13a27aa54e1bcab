// The window's service view with the null renderer: the account strip's
// buttons by sign-in state and busy flag, its credit figures and log-out,
// and the sign-in window's form, driven by the service controller's frame
// where the test says so. Clicks go through io.MousePos and io.MouseDown.
#include "ui/service_view.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <deque>
#include <map>
#include <string>

#include "app/account_view.h"
#include "app/service_frame.h"
#include "app/service_panel.h"
#include "platform/temp_env.h"
#include "ui/null_renderer_testutil.h"
#include "ui/text.h"
#include "ui/token_probe.h"
#include "ui/widget_registry.h"

namespace kavrin::ui {
namespace {

using token_probe::holds_probe;
using token_probe::kToken;
using testing::vertices_in;

class ServiceViewOnNullRenderer : public ::testing::Test {
 protected:
  // Declared first: the app and its views go before the context.
  testing::NullRendererContext context_;

  ServiceViewOnNullRenderer() {
    // Task bodies are kept and never run: the panel stays as set here.
    app::Seams seams{[this](app::TaskBody body) { held_.push_back(std::move(body)); },
                     [] { return std::chrono::steady_clock::now(); },
                     [this](const std::string& name) -> std::optional<std::string> {
                       auto it = env_.find(name);
                       return it == env_.end() ? std::nullopt : std::optional<std::string>(it->second);
                     },
                     nullptr};
    app_ = app::create_app(app::LaunchSettings{}, std::move(seams));
    use_window_service_view(*app_);
  }

  app::ServicePanel& panel() { return app_->service; }

  // One frame. Through the service controller's frame when `controller_`
  // is set; otherwise the strip with `busy_`, and the sign-in window while
  // it is open (closed by its own close box, as the controller does).
  void frame() {
    begin_registry_frame();
    ImGui::NewFrame();
    if (controller_) {
      (void)app::run_service_frame(*app_);
    } else {
      app_->service_view->account_panel(busy_, panel(), false, app_->run);
      if (panel().login_open && !app_->service_view->connection_settings_panel(!busy_, panel(), false)) {
        panel().login_open = false;
      }
    }
    ImGui::Render();
  }

  // Press and release at `at`.
  void click_at(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  }

  // Press and release over the centre of `widget` as drawn last frame.
  void click(const std::string& widget) {
    const auto& reg = widget_registry();
    auto it = reg.find(widget);
    ASSERT_NE(it, reg.end()) << widget;
    click_at(ImVec2((it->second.x0 + it->second.x1) / 2, (it->second.y0 + it->second.y1) / 2));
  }

  // The close box in the sign-in window's title bar.
  void click_login_close_box() {
    ImGuiWindow* window = ImGui::FindWindowByName("###login");
    ASSERT_NE(window, nullptr);
    const ImRect bar = window->TitleBarRect();
    const float size = ImGui::GetFontSize();
    click_at(ImVec2(bar.Max.x - size / 2, bar.Min.y + ImGui::GetStyle().FramePadding.y + size / 2));
  }

  // Into the token field, one key per frame as typed. The window placed
  // itself in the frames before (it is centred once its size is known).
  void type_token(std::string_view text) {
    frame();
    click("token field");
    for (char c : text) {
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
      frame();
    }
  }

  bool drawn(const std::string& widget) { return widget_registry().count(widget) > 0; }

  void sign_in_with(std::int64_t available, std::int64_t held) {
    panel().sign_in_state = app::SignInState::SignedIn;
    panel().account = protocol::Account{};
    panel().account->available_total = available;
    panel().account->held_total = held;
  }

  // The toolkit's edit buffers and typed-character queue hold nothing.
  static void expect_no_edit_buffers() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiInputTextState& state = g.InputTextState;
    EXPECT_EQ(state.TextW.Data, nullptr);
    EXPECT_EQ(state.TextA.Data, nullptr);
    EXPECT_EQ(state.InitialTextA.Data, nullptr);
    EXPECT_EQ(state.CurLenA, 0);
    EXPECT_FALSE(holds_probe(&state.Stb, sizeof(state.Stb)));
    EXPECT_EQ(g.IO.InputQueueCharacters.Size, 0);
    EXPECT_EQ(ImGui::GetActiveID(), 0u);
  }

  bool busy_ = false;
  bool controller_ = false;
  std::map<std::string, std::string> env_;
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
  sign_in_with(12, 0);
  panel().status_line = "สถานะทดสอบ";
  frame();
  EXPECT_TRUE(drawn("เครดิตคงเหลือ 12"));
  EXPECT_TRUE(drawn(std::string(app::kSignOutButtonText)));
  EXPECT_TRUE(drawn("สถานะทดสอบ"));
  EXPECT_FALSE(drawn(std::string(app::kSignInButtonText)));
}

TEST_F(ServiceViewOnNullRenderer, CreditsClickRequestsARefresh) {
  sign_in_with(0, 0);
  frame();
  click("เครดิตคงเหลือ 0");
  // The refresh task was started (held) and the figures dropped.
  EXPECT_EQ(panel().stage, app::ServiceStage::AccountRefresh);
  EXPECT_FALSE(panel().account);
  EXPECT_EQ(held_.size(), 2u);  // the grouper preparation and the refresh
}

TEST_F(ServiceViewOnNullRenderer, HeldCreditsAreDrawnRedAndOrangeWithTheReservedTooltip) {
  controller_ = true;
  sign_in_with(0, 5);
  frame();
  ASSERT_TRUE(drawn("เครดิตคงเหลือ 0+5"));
  EXPECT_GT(vertices_in(app::kCreditRed), 0);
  EXPECT_GT(vertices_in(app::kCreditOrange), 0);
  const WidgetRect r = widget_registry().at("เครดิตคงเหลือ 0+5");
  ImGui::GetIO().MousePos = ImVec2((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
  frame();
  frame();
  ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_TRUE(tip && tip->Active);
  // One unwrapped line of the reserved-credit text.
  const std::string text = shaped(app::kReservedCreditTooltip);
  EXPECT_FLOAT_EQ(tip->ContentSize.x, ImGui::CalcTextSize(text.c_str()).x);
  EXPECT_FLOAT_EQ(tip->ContentSize.y, ImGui::GetTextLineHeight());
}

TEST_F(ServiceViewOnNullRenderer, MalformedTokenIsReportedAndLeavesNothingTyped) {
  panel().login_open = true;
  frame();
  ASSERT_TRUE(drawn("token field"));
  type_token("abc");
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

TEST_F(ServiceViewOnNullRenderer, EitherServiceVariableLocksTheForm) {
  controller_ = true;
  for (const char* variable : {"KAVRIN_SERVICE_URL", "KAVRIN_SERVICE_TOKEN"}) {
    SCOPED_TRACE(variable);
    env_ = {{variable, ""}};
    panel().login_open = true;
    panel().token_input.clear();
    frame();
    EXPECT_TRUE(drawn(std::string(app::kEnvLockedEditText)));
    type_token("abc");  // the field takes no keys
    EXPECT_EQ(panel().token_input, "");
    panel().token_input = "abc";
    click(std::string(app::kSaveAndSignInText));  // nor does the button act
    EXPECT_EQ(panel().token_input, "abc");
    EXPECT_FALSE(panel().connection_error);
    EXPECT_EQ(panel().stage, app::ServiceStage::None);
  }
}

TEST_F(ServiceViewOnNullRenderer, LogOutRefusedWhileTheEnvironmentNamesTheConnection) {
  controller_ = true;
  env_ = {{"KAVRIN_SERVICE_TOKEN", "x"}};
  sign_in_with(12, 0);
  frame();
  click(std::string(app::kSignOutButtonText));
  const std::string text = "การเชื่อมต่อกำหนดจากตัวแปรระบบ ผู้ดูแลระบบต้องลบออกแล้วเปิดโปรแกรมใหม่";
  EXPECT_TRUE(drawn(text));
  EXPECT_EQ(panel().connection_error, text);
  EXPECT_EQ(panel().sign_in_state, app::SignInState::SignedIn);
  EXPECT_TRUE(drawn(std::string(app::kSignOutButtonText)));
}

TEST_F(ServiceViewOnNullRenderer, LogOutWithoutACredentialsFileSignsOut) {
  testenv::TempUserEnv user;
  controller_ = true;
  sign_in_with(12, 0);
  panel().token_input = "left over";
  frame();
  click(std::string(app::kSignOutButtonText));
  frame();
  EXPECT_TRUE(drawn("ออกจากระบบแล้ว"));
  EXPECT_TRUE(drawn(std::string(app::kSignInButtonText)));
  EXPECT_EQ(panel().sign_in_state, app::SignInState::SignedOut);
  EXPECT_FALSE(panel().account);
  EXPECT_EQ(panel().token_input, "");
}

// The checking allocator is made before the context and outlives it
// (bases are made in order and destroyed in reverse).
struct WithCheckedAllocator {
  token_probe::CheckedToolkitAllocator allocator;
};

class TypedTokenOnNullRenderer : protected WithCheckedAllocator, public ServiceViewOnNullRenderer {
 protected:
  // Opens the sign-in window through the controller and types the token.
  void type_whole_token() {
    controller_ = true;
    panel().login_open = true;
    frame();
    type_token(kToken);
    ASSERT_EQ(panel().token_input, kToken);  // typed into the field
    storage_ = panel().token_input.data();
    capacity_ = panel().token_input.capacity();
  }

  // Neither the field nor anything the toolkit holds or frees has a byte
  // of the token.
  void expect_token_gone() {
    EXPECT_TRUE(panel().token_input.empty());
    ASSERT_EQ(panel().token_input.data(), storage_);  // the same storage, overwritten
    EXPECT_FALSE(holds_probe(storage_, capacity_));
    expect_no_edit_buffers();
    frame();
    EXPECT_EQ(token_probe::g_freed_with_token, 0);
  }

  const char* storage_ = nullptr;
  std::size_t capacity_ = 0;
};

TEST_F(TypedTokenOnNullRenderer, SavedTokenLeavesNoByteInTheFieldOrTheToolkit) {
  type_whole_token();
  click(std::string(app::kSaveAndSignInText));
  // The sign-in task holds the one copy it needs.
  EXPECT_EQ(panel().stage, app::ServiceStage::CredentialLoad);
  EXPECT_EQ(panel().sign_in_state, app::SignInState::SigningIn);
  EXPECT_EQ(held_.size(), 2u);
  expect_token_gone();
}

TEST_F(TypedTokenOnNullRenderer, ClosingTheWindowLeavesNoByteOfAHalfTypedToken) {
  type_whole_token();
  click_login_close_box();
  EXPECT_FALSE(panel().login_open);
  expect_token_gone();
}

TEST_F(TypedTokenOnNullRenderer, ASignInThatClosesTheWindowTakesAHalfTypedTokenWithIt) {
  type_whole_token();
  panel().login_open = false;  // as a sign-in that succeeds meanwhile does
  frame();
  expect_token_gone();
}

}  // namespace
}  // namespace kavrin::ui
