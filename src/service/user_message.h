// The Thai texts with which every failure of a service call, of the journal
// work around it and of the credentials reaches the coder: a title that says
// what happened and an advice line that says what to do, plus an optional
// detail from the caller. Also the short display text of a ServiceError
// that status lines embed, and connect_service.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/result.h"
#include "service/credentials.h"
#include "service/service_client.h"
#include "service/service_error.h"
#include "storage/journal_error.h"

namespace kavrin::service {

// Owned by value, moved to whoever displays it.
struct UserMessage {
  std::string title;
  std::string advice;
  std::optional<std::string> detail;  // absent unless the caller gives one

  friend bool operator==(const UserMessage&, const UserMessage&) = default;
};

// The message of a kind; `sub_code` is the ServiceErrorCode index for Api
// (any index past the last code takes the catch-all's row), the
// JournalError value for Journal, and ignored for every other kind.
UserMessage service_error_message(ServiceError::Kind kind, std::uint32_t sub_code,
                                  std::optional<std::string> detail = std::nullopt);
UserMessage service_error_message(const ServiceError& error, std::optional<std::string> detail = std::nullopt);

// "<title> <advice>", and for Api " (<display name>)" after it. Never the
// detail.
std::string service_error_line(const ServiceError& error);

UserMessage scope_mismatch_message(const std::string& detail);
UserMessage service_error_message_with_detail(const std::string& detail, ServiceError::Kind kind,
                                              std::uint32_t sub_code);
UserMessage journal_error_message(const std::string& detail, storage::JournalError error);

// The kind's title and advice; no detail.
UserMessage credentials_error_message(CredentialsError error);

// "InsufficientCredits": each word of the code capitalised, underscores
// removed; "Unknown" for the catch-all.
std::string service_error_code_display_name(protocol::ServiceErrorCode code);

// The short display text of an error (one Thai line by kind).
std::string service_error_text(const ServiceError& error);

// The stored credentials turned into a ready client, or the message for
// the user. Sends nothing.
Result<ServiceClient, UserMessage> connect_service();

inline std::ostream& operator<<(std::ostream& out, const ServiceError& e) { return out << service_error_text(e); }

}  // namespace kavrin::service

template <>
struct fmt::formatter<kavrin::service::ServiceError> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const kavrin::service::ServiceError& e, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(kavrin::service::service_error_text(e), ctx);
  }
};
