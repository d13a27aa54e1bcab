#include "app/headless_service.h"

namespace kavrin::app {

HeadlessServiceStage headless_service_stage(ClientFactory clients) {
  (void)clients;
  return service_not_built();
}

}  // namespace kavrin::app
