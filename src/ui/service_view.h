// The window's drawing of the service controller: the account strip at the
// top of the window and the sign-in window's form. Clicks act at once
// through the service panel's operations.
#pragma once

#include <memory>

#include "app/app.h"
#include "app/service_frame.h"

namespace kavrin::ui {

class WindowServiceView final : public app::ServiceView {
 public:
  // `app` owns this view and outlives it.
  explicit WindowServiceView(const app::App& app) : app_(app) {}
  void account_panel(bool busy, app::ServicePanel& panel, bool mock,
                     const std::unique_ptr<analysis::RunHandle>& run) override;
  bool connection_settings_panel(bool editable, app::ServicePanel& panel, bool managed_by_environment) override;

 private:
  const app::App& app_;
  // The sign-in window was drawn in an earlier frame and not yet forgotten.
  bool login_drawn_ = false;
};

// Gives `app` the window's service view.
void use_window_service_view(app::App& app);

}  // namespace kavrin::ui
