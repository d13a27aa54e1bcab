#include "ui/service_view.h"

#include <imgui.h>

#include <string>

#include "app/account_view.h"
#include "app/service_panel.h"
#include "ui/account_panel.h"
#include "ui/connection_panel.h"
#include "ui/helpers.h"
#include "ui/text.h"

namespace kavrin::ui {
namespace {

void status_and_job_line(const app::ServicePanel& panel) {
  if (panel.status_line) {
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    label(*panel.status_line);
  }
  if (const std::optional<app::JobLine> line = panel.show_job_code()) {
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    const auto& c = app::kJobLineColour;
    label(line->text, line->orange ? std::optional<app::Rgba>(app::Rgba{c[0], c[1], c[2], 255}) : std::nullopt);
    if (!line->hover.empty() && ImGui::IsItemHovered()) {
      const std::string tip = shaped(line->hover);
      ImGui::SetTooltip("%s", tip.c_str());
    }
  }
}

}  // namespace

void WindowServiceView::account_panel(bool busy, app::ServicePanel& panel, bool, const std::unique_ptr<analysis::RunHandle>&) {
  if (login_drawn_ && !panel.login_open) {
    // The controller closed the sign-in window (a sign-in succeeded): a
    // half-typed token goes with it, from the field and the toolkit.
    panel.wipe_token_input();
    forget_text_edit();
    login_drawn_ = false;
  }
  // The strip is cut first, above every screen's own panels.
  begin_frame_panels();
  if (begin_side_panel("##account", PanelSide::Top)) {
    if (panel.sign_in_state == app::SignInState::SignedOut) {
      // The button's state is a frame old: the click is checked again.
      if (button(app::kSignInButtonText, !busy) && app::service_click_allowed(app_)) panel.login_open = true;
    } else {
      if (credit_button_widget(app::credit_button(app_), !busy)) panel.request_account_refresh();
      ImGui::SameLine();
      if (button(app::kSignOutButtonText, !busy) && app::service_click_allowed(app_)) panel.log_out();
      if (app::reconnect_label_shown(panel)) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        label(app::kReconnectingText);
      }
    }
    status_and_job_line(panel);
  }
  end_side_panel();
}

bool WindowServiceView::connection_settings_panel(bool editable, app::ServicePanel& panel, bool managed_by_environment) {
  bool open = true;
  login_drawn_ = true;
  const std::string title = shaped(app::kLoginWindowTitle) + "###login";
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (ImGui::Begin(title.c_str(), &open,
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    const app::ConnectionPanelView view = app::connection_panel_view(app_, managed_by_environment);
    if (connection_form(view, panel.token_input) && app::service_click_allowed(app_)) {
      // The panel takes, checks and wipes the typed token; the toolkit's
      // own copies of it go too.
      panel.save_and_sign_in(editable);
      forget_text_edit();
    }
  }
  ImGui::End();
  // The controller wipes the token field on close; the edit buffers are
  // the toolkit's.
  if (!open) {
    forget_text_edit();
    login_drawn_ = false;
  }
  return open;
}

void use_window_service_view(app::App& app) { app.service_view = std::make_shared<WindowServiceView>(app); }

}  // namespace kavrin::ui
