/*
 * Builds canned replies and credentials, and replaces the network and the waiting so that client
 * tests need neither. The transport hands out its script from front to back, and the sleep log
 * notes each wait without sleeping; both lock, so a client may use them from several threads.
 * Error replies are built by way of enveloped and json_reply, so they carry the common envelope.
 */
#include "service_testutil.h"

#include <cstdlib>

#include "service/credentials.h"

namespace kavrin::service::testing {

namespace {
// The HTTP library is set up once for the whole test program, before any
// test starts a thread.
const HttpGlobalInit kHttpInit;
}  // namespace

std::string valid_token() { return "tok_" + std::string(26, '0') + "." + std::string(52, '0'); }

// The members are pasted in as they are: pass them as JSON without a leading comma.
std::string enveloped(std::string_view members) {
  std::string body = "{\"request_id\":\"" + std::string(kRequestId) + "\",\"server_time\":\"" +
                     std::string(kServerTime) + "\"";
  if (!members.empty()) body += "," + std::string(members);
  return body + "}";
}

HttpReply json_reply(int status, std::string body, std::optional<std::string> retry_after) {
  HttpReply r;
  r.status = status;
  r.content_type = "application/json";
  r.retry_after = std::move(retry_after);
  r.body = std::move(body);
  return r;
}

HttpReply error_reply(int status, std::string_view code, std::string_view retry_after_ms,
                      std::optional<std::string> retry_after) {
  std::string error = "\"error\":{\"code\":\"" + std::string(code) + "\"";
  if (!retry_after_ms.empty()) error += ",\"retry_after_ms\":" + std::string(retry_after_ms);
  error += "}";
  return json_reply(status, enveloped(error), std::move(retry_after));
}

HttpReply html_reply(int status) {
  HttpReply r;
  r.status = status;
  r.content_type = "text/html";
  r.body_state = HttpReply::Body::Skipped;
  return r;
}

// The request is kept before the script is looked at, so one past the script's end is recorded
// too.
std::optional<HttpReply> ScriptedTransport::send(const HttpRequest& request) const {
  std::lock_guard lock(mu_);
  requests_.push_back(request);
  if (script_.empty()) return std::nullopt;
  auto next = std::move(script_.front());
  script_.pop_front();
  return next;
}

std::vector<HttpRequest> ScriptedTransport::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// Captures the shared state and not this, so the function may outlive the log. Parts of a
// millisecond are cut off: 1.9 ms is noted as 1.
SleepFn SleepLog::fn() {
  return [mu = mu_, waits = waits_](std::chrono::nanoseconds d) {
    std::lock_guard lock(*mu);
    waits->push_back(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
  };
}

std::vector<std::uint64_t> SleepLog::waits() const {
  std::lock_guard lock(*mu_);
  return *waits_;
}

ServiceCredentials credentials(std::string_view endpoint) {
  auto c = validate_service_credentials(endpoint, valid_token());
  if (!c) std::abort();
  return std::move(c).value();
}

}  // namespace kavrin::service::testing
