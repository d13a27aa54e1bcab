#include "app/service_frame.h"

namespace kavrin::app {

void begin_automatic_sign_in(App& app) { app.service.note_not_configured(); }

void service_controller_frame(App&) {}

void service_run_collected(App&) {}

}  // namespace kavrin::app
