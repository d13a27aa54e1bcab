// The service client and its one bounded request loop: at most three
// attempts, fixed waits between them, a size limit on every reply, a strict
// reading of every reply, redirects never followed, and ServiceError for
// everything that can go wrong.
//
// A ServiceClient is used by many threads at once (all analysis workers,
// the lease worker, the service tasks); copies share the transport and the
// two account cells. No lock is held while a request is sent or while the
// loop waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "journal/run_journal.h"
#include "journal/saved_request.h"
#include "json/value.h"
#include "platform/result.h"
#include "protocol/service_enums.h"
#include "service/credentials.h"
#include "service/service_error.h"
#include "service/transport.h"

namespace kavrin::service {

// Blocks the calling thread for the given time.
using SleepFn = std::function<void(std::chrono::nanoseconds)>;

inline constexpr int kMaxAttempts = 3;
inline constexpr std::uint64_t kMaxRetryDelayMs = 30'000;
inline constexpr std::uint64_t kUnreachableDelayStepMs = 250;  // times the attempt number
inline constexpr std::uint64_t kDefaultApiDelayMs = 1'000;

// What the client last learned about its account.
struct AccountScope {
  std::string endpoint;  // the normalised endpoint text
  std::string hospital_id;
  protocol::BillingMode billing_mode = protocol::BillingMode::billable;
  friend bool operator==(const AccountScope&, const AccountScope&) = default;
};

// A value behind a mutex, shared by every copy of a client. Thread-safe.
template <class T>
class SharedCell {
 public:
  std::optional<T> get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mu_;
  std::optional<T> value_;
};

class ServiceClient {
 public:
  // The ordinary client: the libcurl transport (system trust roots, 30 s per
  // request) and the thread sleep. Unreachable when the HTTP client cannot
  // be started. Sends nothing.
  static Result<ServiceClient, ServiceError> create(ServiceCredentials credentials);

  // A client over any transport and waiting function (tests and benchmarks
  // give their own). Requires: `transport` is not null.
  static ServiceClient from_parts(ServiceCredentials credentials, std::shared_ptr<const Transport> transport,
                                  SleepFn sleep);

  const ServiceCredentials& credentials() const { return *credentials_; }
  const Transport& transport() const { return *transport_; }
  void sleep(std::chrono::nanoseconds duration) const { sleep_(duration); }
  SharedCell<AccountScope>& account_scope() const { return *account_scope_; }
  SharedCell<std::uint32_t>& recovery_generation() const { return *recovery_generation_; }

 private:
  ServiceClient() = default;

  // Shared and immutable: copies of a client never copy the token.
  std::shared_ptr<const ServiceCredentials> credentials_;
  std::shared_ptr<const Transport> transport_;
  SleepFn sleep_;
  std::shared_ptr<SharedCell<AccountScope>> account_scope_;
  std::shared_ptr<SharedCell<std::uint32_t>> recovery_generation_;
};

// "Bearer <token>", made afresh for every attempt. A token with a byte that
// a header value does not allow (below 32 except tab, or 127) is a
// programming fault: the process stops with "validated ASCII token".
std::string bearer_header(const ServiceClient& client);

// The plain form of the loop. Checks the path (Malformed), resolves it
// against the endpoint, then runs up to three attempts: before each, the
// halt cell of `run` when given (a recorded halt ends the call with the kind
// it codes); between them, the failure's delay (capped at 30 s) through the
// client's sleep; never a wait after the third. Returns the parsed body of a
// 2xx reply whose `request_id` and `server_time` are valid.
Result<json::Value, ServiceError> send_service_request(const ServiceClient& client, HttpMethod method,
                                                       std::string_view path, std::string_view body = {},
                                                       const journal::RunJournal* run = nullptr);

// The same, then `read` (a reply reader: json::Value -> a Result or
// optional of the reply type); a refusal is Malformed, not retried.
template <class Reader>
auto send_service_request(const ServiceClient& client, HttpMethod method, std::string_view path,
                          std::string_view body, const journal::RunJournal* run, Reader&& read)
    -> Result<std::decay_t<decltype(*read(std::declval<const json::Value&>()))>, ServiceError> {
  json::Value reply = KAVRIN_TRY(send_service_request(client, method, path, body, run));
  auto value = read(static_cast<const json::Value&>(reply));
  if (!value) return err(ServiceError::of(ServiceError::Kind::Malformed));
  return std::move(*value);
}

// The delay already known from the Retry-After header when there is one,
// else the error body's `error.retry_after_ms` when it is a non-negative
// integer, else none.
std::optional<std::uint64_t> retry_after_from_error(std::optional<std::uint64_t> header_delay_ms,
                                                    const json::Value& error_body);

// True when the request's path is "/v1/analyses/<id>/passes" for a pass, or
// "/v1/analyses/<id>/recover" for any other kind.
bool is_analysis_operation_path(const journal::SavedRequest& request, std::string_view analysis_id);

// Sets up the HTTP library for the process. Call once at the start of
// main, before any thread is started; undone when the value is destroyed.
class HttpGlobalInit {
 public:
  HttpGlobalInit();
  ~HttpGlobalInit();
  HttpGlobalInit(const HttpGlobalInit&) = delete;
  HttpGlobalInit& operator=(const HttpGlobalInit&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace kavrin::service
