/*
 * Sends a request to the analysis service and turns what comes back into parsed JSON or a
 * ServiceError. The loop in send_service_request looks at the run's halt cell, builds a fresh
 * request, hands it to the transport and lets classify decide whether the outcome is final or may
 * be tried again after a delay. classify goes through status, content type, body state and JSON in
 * that order, so each step relies on the ones before it. Copies of a client hold the same
 * credentials, transport and account cells through shared pointers.
 */
#include "service/service_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "json/parse.h"
#include "protocol/reply_envelope.h"
#include "service/curl_transport.h"
#include "service/request_paths.h"
#include "service/retry_after.h"

namespace kavrin::service {

namespace {

using Kind = ServiceError::Kind;

// The outcome of one attempt: the parsed reply, or an error with whether
// another attempt may follow and after how long.
struct Attempt {
  std::optional<json::Value> reply;
  // Meaningful only while `reply` is empty: a success leaves it at its default, whose kind is
  // Unreachable.
  ServiceError error;
  bool retryable = false;
  std::uint64_t delay_ms = 0;
};

Attempt fail(ServiceError e, bool retryable = false, std::uint64_t delay_ms = 0) {
  return Attempt{std::nullopt, e, retryable, delay_ms};
}

std::uint64_t cap_delay(std::uint64_t ms) { return std::min(ms, kMaxRetryDelayMs); }

// Wall-clock time, because a Retry-After header may give a calendar date, which a steady clock
// could not be compared with.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Applies to error replies that were readable JSON: a 404 ends the loop at once. Without readable
// JSON, unreadable_reply decides instead, and there 429 and 500 are final.
bool is_retryable_status(int status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// A reply that cannot be read as JSON or lacks its identifiers: under 502
// to 504 the service is unavailable (retried), otherwise it breaks the
// protocol.
Attempt unreadable_reply(int status, std::optional<std::uint64_t> header_delay) {
  if (status == 502 || status == 503 || status == 504) {
    // A 503 with an HTML page and no Retry-After waits 1000 ms; a header asking for 60000 ms is
    // cut to 30000.
    std::uint64_t delay = cap_delay(header_delay.value_or(kDefaultApiDelayMs));
    return fail(ServiceError::api(protocol::ServiceErrorCode::upstream_unavailable,
                                  static_cast<std::uint16_t>(status), delay),
                true, delay);
  }
  return fail(ServiceError::of(Kind::Malformed));
}

Attempt classify(const std::optional<HttpReply>& reply, int attempt) {
  // Grows with the attempt: 250 ms after the first, 500 ms after the second.
  const std::uint64_t no_reply_delay = kUnreachableDelayStepMs * static_cast<std::uint64_t>(attempt);
  if (!reply) return fail(ServiceError::of(Kind::Unreachable), true, no_reply_delay);
  const int status = reply->status;
  // Tested before the content type, since a redirect often carries an HTML page and would
  // otherwise be reported as Malformed.
  if (status >= 300 && status <= 399) return fail(ServiceError::of(Kind::Redirected));
  std::optional<std::uint64_t> header_delay;
  // Worked out before the body is judged, so that an unreadable 502 to 504 can still honour the
  // header.
  if (reply->retry_after) header_delay = parse_retry_after(*reply->retry_after, now_ms());
  if (!is_json_content_type(reply->content_type)) return unreadable_reply(status, header_delay);
  switch (reply->body_state) {
    case HttpReply::Body::Complete:
      break;
    case HttpReply::Body::ReadFailed:
      // A body that broke off counts as no reply at all, even under a 2xx status. The service may
      // already have acted on the request, and the next attempt repeats the same method, path and
      // body.
      return fail(ServiceError::of(Kind::Unreachable), true, no_reply_delay);
    case HttpReply::Body::OverLimit:
      return fail(ServiceError::of(Kind::Malformed));
    case HttpReply::Body::Skipped:
      return unreadable_reply(status, header_delay);
  }
  auto parsed = json::parse_json_strict(reply->body);
  if (!parsed || !protocol::check_reply_envelope(*parsed)) return unreadable_reply(status, header_delay);
  if (status >= 200 && status <= 299) return Attempt{std::move(parsed).value(), {}, false, 0};

  protocol::ServiceErrorReply error = protocol::read_service_error(*parsed);
  // This code and the next are tested before the status, so neither is retried, even under a 503.
  if (error.code == protocol::ServiceErrorCode::service_restored) {
    return fail(ServiceError::restored(error.current_generation));
  }
  if (error.code == protocol::ServiceErrorCode::recovery_generation_required) {
    return fail(ServiceError::of(Kind::JournalPredatesServer));
  }
  // The first delay known wins: the header, then the error body, then 1000 ms. The result is
  // capped before it is stored in the error, so callers see the wait the loop would use.
  std::uint64_t delay = cap_delay(retry_after_from_error(header_delay, *parsed).value_or(kDefaultApiDelayMs));
  return fail(ServiceError::api(error.code, static_cast<std::uint16_t>(std::clamp(status, 0, 65535)), delay),
              is_retryable_status(status), delay);
}

// Refusing line breaks keeps a token from ending its header line. The cast matters where char is
// signed: a byte above 127 would be negative there and fail the comparison with 32.
bool header_value_allowed(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c >= 32 || c == '\t') && c != 127;
  });
}

}  // namespace

// Accepts "Application/JSON ; charset=utf-8": parameters are cut off, blanks trimmed and case
// ignored. A missing header or a control or non-ASCII byte anywhere in the value, parameters
// included, gives false.
bool is_json_content_type(const std::optional<std::string>& value) {
  if (!value) return false;
  for (char ch : *value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 32 || c > 126) && c != '\t') return false;
  }
  std::string_view media = *value;
  media = media.substr(0, media.find(';'));
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  constexpr std::string_view kJson = "application/json";
  if (media.size() != kJson.size()) return false;
  for (std::size_t i = 0; i < media.size(); ++i) {
    char c = media[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kJson[i]) return false;
  }
  return true;
}

Result<ServiceClient, ServiceError> ServiceClient::create(ServiceCredentials credentials) {
  // The transport reads the credentials here, before the next statement moves them into the
  // client.
  auto transport = KAVRIN_TRY(CurlTransport::create(credentials));
  return from_parts(std::move(credentials), std::move(transport),
                    [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); });
}

ServiceClient ServiceClient::from_parts(ServiceCredentials credentials, std::shared_ptr<const Transport> transport,
                                        SleepFn sleep) {
  ServiceClient c;
  c.credentials_ = std::make_shared<const ServiceCredentials>(std::move(credentials));
  c.transport_ = std::move(transport);
  c.sleep_ = std::move(sleep);
  // New cells for each call: only copies of the returned client share what it learns about the
  // account, not a second client built from equal credentials.
  c.account_scope_ = std::make_shared<SharedCell<AccountScope>>();
  c.recovery_generation_ = std::make_shared<SharedCell<std::uint32_t>>();
  return c;
}

std::string bearer_header(const ServiceClient& client) {
  const std::string& token = client.credentials().token;
  if (!header_value_allowed(token)) {
    // Never the token itself: only that the validation was bypassed.
    std::fputs("validated ASCII token\n", stderr);
    std::abort();
  }
  return "Bearer " + token;
}

Result<json::Value, ServiceError> send_service_request(const ServiceClient& client, HttpMethod method,
                                                       std::string_view path, std::string_view body,
                                                       const journal::RunJournal* run) {
  // Both checks come before the loop, so a bad path or endpoint fails without anything being sent.
  if (!is_valid_request_path(path)) return err(ServiceError::of(Kind::Malformed));
  // The endpoint's path is "/": an absolute request path replaces it.
  const EndpointUrl& endpoint = client.credentials().endpoint;
  if (endpoint.path != "/" || endpoint.query || endpoint.fragment) return err(ServiceError::of(Kind::Malformed));
  std::string url = endpoint.origin() + std::string(path);
  const std::size_t limit = reply_limit_for_path(path);

  for (int attempt = 1;; ++attempt) {
    // Asked again before every attempt, so a halt recorded by another thread during the wait stops
    // the next send.
    if (run && run->halt) {
      if (auto halt = run->halt->get()) return err(error_from_halt(*halt));
    }
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.reply_limit = limit;
    // Must stay the first header added: the overwrite after the send addresses it as headers[0].
    request.headers.emplace_back("Authorization", bearer_header(client));
    request.headers.emplace_back("Accept", "application/json");
    if (method == HttpMethod::Post) {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = std::string(body);
    }
    Attempt outcome = classify(client.transport().send(request), attempt);
    std::fill(request.headers[0].second.begin(), request.headers[0].second.end(), '\0');
    if (outcome.reply) return std::move(*outcome.reply);
    // The loop's only exit for a failed attempt. Standing before the sleep, it returns the third
    // failure without a wait.
    if (!outcome.retryable || attempt >= kMaxAttempts) return err(outcome.error);
    client.sleep(std::chrono::milliseconds(cap_delay(outcome.delay_ms)));
  }
}

std::optional<std::uint64_t> retry_after_from_error(std::optional<std::uint64_t> header_delay_ms,
                                                    const json::Value& error_body) {
  if (header_delay_ms) return header_delay_ms;
  const json::Value* error = error_body.find("error");
  const json::Value* ms = error ? error->find("retry_after_ms") : nullptr;
  // A negative, fractional or textual value counts as absent, and the caller falls back to its
  // default.
  if (ms && ms->is_number() && ms->as_number().is_u64()) return ms->as_number().u64();
  return std::nullopt;
}

// Compares the whole path, so a trailing slash or a query makes it false.
bool is_analysis_operation_path(const journal::SavedRequest& request, std::string_view analysis_id) {
  std::string_view action = request.kind == journal::OperationKind::Pass ? "passes" : "recover";
  return request.path == fmt::format("/v1/analyses/{}/{}", analysis_id, action);
}

HttpGlobalInit::HttpGlobalInit() : ok_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
HttpGlobalInit::~HttpGlobalInit() {
  // Cleanup must pair with a successful initialisation, so a failed one is not undone.
  if (ok_) curl_global_cleanup();
}

}  // namespace kavrin::service
