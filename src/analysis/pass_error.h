// PassError: the failure of one piece of service work done for one
// admission of a service run (a review pass, its job, a correction, the
// finalize exchange, the opening of the run's engine).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "service/service_error.h"

namespace kavrin::analysis {

struct PassError {
  // The values are fixed: the texts are chosen by them.
  enum class Kind : std::uint8_t {
    Service = 0,  // `service` holds the failure, whole
    Cancelled = 1,
    PollLimit = 2,
    NoUsableResult = 3,
    NotInRun = 4,
    RecordChanged = 5,
    AmbiguousSlot = 6,
    BookkeepingUnavailable = 7,
  };

  Kind kind = Kind::Service;
  service::ServiceError service;  // meaningful for Kind::Service only

  static PassError of(Kind kind) {
    PassError e;
    e.kind = kind;
    return e;
  }
  static PassError from_service(service::ServiceError error) {
    PassError e;
    e.kind = Kind::Service;
    e.service = std::move(error);
    return e;
  }

  friend bool operator==(const PassError&, const PassError&) = default;
};

// The one text the rest of the system keeps: the wrapped ServiceError's
// display text (service_error_text), or the kind's fixed English sentence.
std::string pass_error_text(const PassError& error);

}  // namespace kavrin::analysis
