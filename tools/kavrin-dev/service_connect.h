// The service commands' connection to the configured service and their one
// way of reporting a service failure.
#pragma once

#include <optional>
#include <utility>

#include "command.h"
#include "service/service_client.h"
#include "service/user_message.h"

namespace kavrin::dev {

// Prints the failure's Thai line as the error; returns the exit code 1.
inline int service_failure(const service::ServiceError& e) { return fail(service::service_error_line(e)); }

// The client of the stored credentials, or none after printing why not.
inline std::optional<service::ServiceClient> connect() {
  auto client = service::connect_service();
  if (!client) {
    fail(client.error().title + " " + client.error().advice);
    return std::nullopt;
  }
  return std::move(client).value();
}

}  // namespace kavrin::dev
