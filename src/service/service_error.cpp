/*
 * Puts a ServiceError into words and carries the run-stopping kinds into a run's halt cell and
 * back. halt_for_error and error_from_halt are inverses for those kinds, so a later call that
 * finds the halt reports the same failure; a code added to one needs its counterpart in the other.
 */
#include "service/service_error.h"

#include <fmt/format.h>

namespace kavrin::service {

std::string_view service_error_kind_name(ServiceError::Kind kind) {
  switch (kind) {
    case ServiceError::Kind::InputsChanged: return "InputsChanged";
    case ServiceError::Kind::NothingToSend: return "NothingToSend";
    case ServiceError::Kind::ScopeMismatch: return "ScopeMismatch";
    case ServiceError::Kind::Unreachable: return "Unreachable";
    case ServiceError::Kind::Malformed: return "Malformed";
    case ServiceError::Kind::Redirected: return "Redirected";
    case ServiceError::Kind::JournalPredatesServer: return "JournalPredatesServer";
    case ServiceError::Kind::ServiceRestored: return "ServiceRestored";
    case ServiceError::Kind::Api: return "Api";
    case ServiceError::Kind::Journal: return "Journal";
  }
  // Reached only by a value outside the enumeration; there is no default case, so compilers can
  // warn about a kind left out.
  return "";
}

std::string describe_service_error(const ServiceError& e) {
  std::string out(service_error_kind_name(e.kind));
  switch (e.kind) {
    case ServiceError::Kind::Api: {
      auto index = static_cast<std::size_t>(e.code);
      // The code indexes the name table, so the table must follow the enumeration's order; an
      // index past its end prints "unknown".
      std::string_view code =
          index < protocol::kServiceErrorCodeNames.size() ? protocol::kServiceErrorCodeNames[index] : "unknown";
      out += fmt::format(" {} (status {}, retry after {} ms)", code, e.status, e.retry_after_ms);
      break;
    }
    case ServiceError::Kind::ServiceRestored:
      if (e.current_generation) out += fmt::format(" (generation {})", *e.current_generation);
      break;
    case ServiceError::Kind::Journal:
      out += fmt::format(" {}", storage::journal_error_name(e.journal));
      break;
    default:
      break;
  }
  return out;
}

// A recorded pair of 1 and 7 gives ServiceRestored with generation 7. An unfamiliar code still
// yields a run-stopping error, and its detail is ignored.
ServiceError error_from_halt(const journal::HaltReason& halt) {
  if (halt.reason == kHaltJournalPredatesServer) return ServiceError::of(ServiceError::Kind::JournalPredatesServer);
  if (halt.reason == kHaltServiceRestored) return ServiceError::restored(halt.detail);
  return ServiceError::restored(std::nullopt);
}

std::optional<journal::HaltReason> halt_for_error(const ServiceError& e) {
  if (e.kind == ServiceError::Kind::JournalPredatesServer) return journal::HaltReason{kHaltJournalPredatesServer, 0};
  if (e.kind == ServiceError::Kind::ServiceRestored) {
    if (e.current_generation) return journal::HaltReason{kHaltServiceRestored, *e.current_generation};
    // The separate code keeps an unknown generation apart from a real generation 0; the 0 here is
    // only filler.
    return journal::HaltReason{kHaltServiceRestoredWithoutGeneration, 0};
  }
  return std::nullopt;
}

}  // namespace kavrin::service
