// Fixtures and action helpers of the service tests: a valid token, a
// scripted in-process transport with a recording sleep, and reply builders.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/service_client.h"
#include "service/transport.h"

namespace kavrin::service::testing {

// "tok_" + 26 "0" + "." + 52 "0": the smallest valid token.
std::string valid_token();
inline constexpr std::string_view kRequestId = "req_0123456789abcdefghjkmnpqrs";
inline constexpr std::string_view kServerTime = "2026-12-16T21:00:00Z";

// A JSON object body with a valid request_id and server_time before the
// given members ("" for none): {"request_id":..,"server_time":..,<members>}.
std::string enveloped(std::string_view members);

HttpReply json_reply(int status, std::string body, std::optional<std::string> retry_after = std::nullopt);
// {"error":{"code":..., ["retry_after_ms":...]}} with its envelope.
HttpReply error_reply(int status, std::string_view code, std::string_view retry_after_ms = {},
                      std::optional<std::string> retry_after = std::nullopt);
HttpReply html_reply(int status);

// Answers each request with the next scripted outcome (none: no reply) and
// keeps every request it was given. Thread-safe.
class ScriptedTransport final : public Transport {
 public:
  explicit ScriptedTransport(std::vector<std::optional<HttpReply>> script) : script_(script.begin(), script.end()) {}
  std::optional<HttpReply> send(const HttpRequest& request) const override;
  std::vector<HttpRequest> requests() const;

 private:
  mutable std::mutex mu_;
  mutable std::deque<std::optional<HttpReply>> script_;
  mutable std::vector<HttpRequest> requests_;
};

// The waits a client asked for, in milliseconds. Thread-safe.
class SleepLog {
 public:
  SleepFn fn();
  std::vector<std::uint64_t> waits() const;

 private:
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::uint64_t>> waits_ = std::make_shared<std::vector<std::uint64_t>>();
};

// Credentials for `endpoint` with the valid token.
ServiceCredentials credentials(std::string_view endpoint = "https://svc.example/");

}  // namespace kavrin::service::testing
