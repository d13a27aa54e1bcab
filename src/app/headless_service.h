// The headless run's service stage: the option checks, the quote, the
// consent to charges, the reservation or the resumed saved run, and the
// start of the billed analysis. Every client comes from one factory, so the
// product and the test host differ only in what their transport trusts.
#pragma once

#include "app/headless_run.h"
#include "app/service_events.h"

namespace kavrin::app {

// The service stage of the headless run over the clients `clients` makes.
HeadlessServiceStage headless_service_stage(ClientFactory clients);

}  // namespace kavrin::app
