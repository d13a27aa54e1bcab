// Where the window's frame hands over to the service controller. The
// controller (service task events, the account panel, job steps, the
// reconnection schedule) is not part of this build yet; these two calls
// are the places it goes, and for now they do only what a mock session
// needs, which is nothing: mock mode never talks to the service.
#pragma once

#include "app/app.h"

namespace kavrin::app {

// The first frame's automatic sign-in. Outside mock mode, with no service
// task running and no sign-out by the user, the controller starts loading
// the credentials here; this build has no controller, so the panel only
// says that the connection is not configured.
void begin_automatic_sign_in(App& app);

// The service controller's frame (step 6 of the frame). This build: job
// events of a service job cannot occur, since no job step is ever started
// without a signed-in account.
void service_controller_frame(App& app);

// After a service run has been collected (not in mock mode): the marker
// clean-up, the halt-reason line and the account refresh belong to the
// controller. This build: nothing.
void service_run_collected(App& app);

}  // namespace kavrin::app
