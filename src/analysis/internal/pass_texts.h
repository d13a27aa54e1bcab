// Small helpers of the remote engine's review passes.
#pragma once

#include <string>

#include "analysis/pass_error.h"
#include "protocol/service_enums.h"
#include "service/service_error.h"

namespace kavrin::analysis::internal {

// The slot kind a pass runs on: a correction pass on a correction slot,
// every other pass on a base slot.
inline protocol::SlotKind kind_of(bool is_correction) {
  return is_correction ? protocol::SlotKind::correction : protocol::SlotKind::base;
}

// The text of a review answer that does not match what was asked.
inline std::string malformed() {
  return pass_error_text(PassError::from_service(service::ServiceError::of(service::ServiceError::Kind::Malformed)));
}

}  // namespace kavrin::analysis::internal
