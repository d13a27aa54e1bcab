// The service controller of the window: once per frame it applies what the
// service tasks reported, runs the reconnection schedule, moves a service
// job from one stage to the next by starting the next task (records,
// catalogue, quote, reservation or run preparation, run start), and shows
// the account panel and, when asked, the sign-in window through a
// ServiceView. Everything here runs on the window thread and never waits;
// the drawing is the view's, so the controller is tested with a scripted
// view.
#pragma once

#include <memory>

#include "analysis/run_pool.h"
#include "app/app.h"

namespace kavrin::app {

// The two drawings of the controller's frame. A view acts on its clicks at
// once through the panel's public operations (request_account_refresh,
// discard_pending_job, save_and_sign_in, log_out) and draws the job line
// from show_job_code.
class ServiceView {
 public:
  virtual ~ServiceView() = default;
  // The account panel's row. `busy`: a run, a job being prepared or any
  // service work in flight, so its buttons are disabled.
  virtual void account_panel(bool busy, ServicePanel& panel, bool mock,
                             const std::unique_ptr<analysis::RunHandle>& run) = 0;
  // The sign-in window's contents; false once the user closed the window.
  virtual bool connection_settings_panel(bool editable, ServicePanel& panel, bool managed_by_environment) = 0;
};

// Draws nothing; the sign-in window stays open until the panel closes it.
class NoServiceView final : public ServiceView {
 public:
  void account_panel(bool, ServicePanel&, bool, const std::unique_ptr<analysis::RunHandle>&) override {}
  bool connection_settings_panel(bool, ServicePanel&, bool) override { return true; }
};

// Applies every waiting service-task event to the panel. `loaded` is the
// source map of the loaded data set: a quote made for other sources is
// dropped.
void poll_service_tasks(ServicePanel& panel, const SourceMap& loaded);

// One frame of the controller, in its fixed order. True when a frame is
// wanted within a second even without an event (a reconnection waits).
bool run_service_frame(App& app);

// The first frame's automatic sign-in (not in mock mode, no stage task
// running): unless the user signed out, the stored credentials are loaded.
void begin_automatic_sign_in(App& app);

// The service controller's place in the window's frame.
bool service_controller_frame(App& app);

// After a service run has been collected (not in mock mode): the
// interrupted-run marker of a complete, saved run whose passes all settled
// is removed, the reason the service stopped the run becomes the
// information line, and the account is read again.
void service_run_collected(App& app);

}  // namespace kavrin::app
