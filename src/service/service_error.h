// ServiceError: every way a call of the analysis service, or the journal
// work around it, can fail; and the coding of the two run-stopping kinds in
// a run's halt cell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "journal/run_journal.h"
#include "platform/result.h"
#include "protocol/service_error_code.h"
#include "storage/journal_error.h"

namespace kavrin::service {

struct ServiceError {
  // The values are fixed: messages are chosen by them.
  enum class Kind : std::uint8_t {
    InputsChanged = 0,
    NothingToSend = 1,
    ScopeMismatch = 2,
    Unreachable = 3,           // no reply, or the reply could not be read to its end
    Malformed = 4,             // a reply or request that breaks the protocol
    Redirected = 5,            // status 300 to 399
    JournalPredatesServer = 6,
    ServiceRestored = 7,       // current_generation when known
    Api = 8,                   // code, status, retry_after_ms
    Journal = 9,               // journal
  };

  Kind kind = Kind::Unreachable;
  std::optional<std::uint32_t> current_generation;
  protocol::ServiceErrorCode code = protocol::ServiceErrorCode::Unrecognized;
  std::uint16_t status = 0;
  // The delay the loop worked out for this reply (capped), in milliseconds.
  std::uint64_t retry_after_ms = 0;
  storage::JournalError journal = storage::JournalError::NotFound;

  static ServiceError of(Kind kind) {
    ServiceError e;
    e.kind = kind;
    return e;
  }
  static ServiceError restored(std::optional<std::uint32_t> generation) {
    ServiceError e = of(Kind::ServiceRestored);
    e.current_generation = generation;
    return e;
  }
  static ServiceError api(protocol::ServiceErrorCode code, std::uint16_t status, std::uint64_t retry_after_ms) {
    ServiceError e = of(Kind::Api);
    e.code = code;
    e.status = status;
    e.retry_after_ms = retry_after_ms;
    return e;
  }
  static ServiceError from_journal(storage::JournalError error) {
    ServiceError e = of(Kind::Journal);
    e.journal = error;
    return e;
  }

  friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

// A journal operation's result as a service result: its failure becomes
// Journal with its kind.
template <class T>
Result<T, ServiceError> journal_result(Result<T, storage::JournalError> r) {
  if (!r.ok()) return err(ServiceError::from_journal(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}

// "Api" and so on: for logs, tests and the developer tool.
std::string_view service_error_kind_name(ServiceError::Kind kind);
// A one-line English description without any secret: "Api
// upstream_unavailable (status 503, retry after 1000 ms)".
std::string describe_service_error(const ServiceError& e);

// The halt cell's codes: the first number of the pair a run records when a
// call meets a run-stopping failure.
inline constexpr std::uint32_t kHaltServiceRestoredWithoutGeneration = 0;
inline constexpr std::uint32_t kHaltServiceRestored = 1;  // detail: the generation
inline constexpr std::uint32_t kHaltJournalPredatesServer = 2;

// The error a recorded halt stands for: code 2 JournalPredatesServer, code
// 1 ServiceRestored with the detail as generation, any other code
// ServiceRestored without one.
ServiceError error_from_halt(const journal::HaltReason& halt);

// The pair to record for a run-stopping error (JournalPredatesServer,
// ServiceRestored); none for every other kind.
std::optional<journal::HaltReason> halt_for_error(const ServiceError& e);

}  // namespace kavrin::service
