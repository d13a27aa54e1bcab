/*
 * Carries out one HTTP exchange per call on a fresh libcurl easy handle and turns the outcome into
 * an HttpReply, or into nothing when no final response head arrived. The callbacks on_header and
 * on_body fill a Transfer on the stack of send, and on_body relies on the status and content type
 * that on_header stored before it. A callback stops the transfer by returning 0 and leaves a flag,
 * which send reads afterwards to tell a deliberate stop from a failed read. The two factory
 * functions only choose the settings and check that a handle can be made.
 */
#include "service/curl_transport.h"

#include <curl/curl.h>

#include <cstring>
#include <string_view>
#include <thread>

namespace kavrin::service {

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The result is a view into the argument, so on_header copies it into a string before libcurl
// reuses its buffer. The back also loses the CR and LF that end a header line.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Only `name` is folded to lower case, so `expected` must already be lower case or it can never
// match.
bool name_is(std::string_view name, std::string_view expected) {
  if (name.size() != expected.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char a = name[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != expected[i]) return false;
  }
  return true;
}

// What one transfer collected. The header callback keeps only the final
// response's status and headers (an interim 1xx response starts over).
struct Transfer {
  std::size_t limit = 0;
  int status = 0;
  // Set only by the blank line that ends a response with status 200 or above; without it send
  // returns no reply, whatever else was collected.
  bool headers_done = false;
  std::optional<std::string> content_type;
  std::optional<std::string> retry_after;
  std::string body;
  bool skipped = false;
  bool over_limit = false;
};

// libcurl passes one header line per call, without a terminating zero, hence the explicit length.
// In "HTTP/1.1 200 OK" the space is at index 8 and the digits at 9 to 11 give 200. A status line
// too short for three digits leaves the status at 0, so headers_done stays false.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->status = 0;
    t->headers_done = false;
    t->content_type.reset();
    t->retry_after.reset();
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos && sp + 4 <= line.size()) {
      int s = 0;
      for (std::size_t i = sp + 1; i < sp + 4; ++i) {
        // Returning anything but the byte count makes libcurl abort, so a status that is not three
        // digits ends the attempt without a reply.
        if (line[i] < '0' || line[i] > '9') return 0;
        s = s * 10 + (line[i] - '0');
      }
      t->status = s;
    }
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    if (t->status >= 200) t->headers_done = true;
    return n;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trim(line.substr(colon + 1));
  // The first header of each name wins within one response; later duplicates are ignored.
  if (name_is(name, "content-type") && !t->content_type) t->content_type = std::string(value);
  if (name_is(name, "retry-after") && !t->retry_after) t->retry_after = std::string(value);
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (n == 0) return 0;
  // A redirect or a reply that is not JSON is never read: the loop decides
  // on its status and headers alone.
  if ((t->status >= 300 && t->status <= 399) || !is_json_content_type(t->content_type)) {
    t->skipped = true;
    return 0;
  }
  // The body never holds more than `limit` bytes on entry, so the subtraction below cannot wrap.
  // With a limit of 10, 8 bytes held and 5 arriving, 5 exceeds the 2 left: 3 are appended,
  // over_limit is set and the transfer stops. Exactly 2 arriving bytes would still be accepted.
  std::size_t room = t->limit + 1 - t->body.size();
  if (n > t->limit - t->body.size()) {
    t->body.append(data, std::min(n, room));
    t->over_limit = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

}  // namespace

// The probe handle is freed on return; send makes its own for each call, so only the settings
// outlive this function.
Result<std::shared_ptr<const CurlTransport>, ServiceError> CurlTransport::create(
    const ServiceCredentials& credentials) {
  std::unique_ptr<CURL, EasyDeleter> probe(curl_easy_init());
  if (!probe) return err(ServiceError::of(ServiceError::Kind::Unreachable));
  Settings settings;
  // http passes validation only towards a loopback host.
  settings.allow_http = credentials.endpoint.scheme == "http";
  return std::make_shared<const CurlTransport>(std::move(settings));
}

std::optional<HttpReply> CurlTransport::send(const HttpRequest& request) const {
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return std::nullopt;
  CURL* h = handle.get();
  Transfer t;
  t.limit = request.reply_limit;

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    // The line may hold the token: it is wiped before it goes.
    std::fill(line.begin(), line.end(), '\0');
    // A failed append leaves the old list intact and still owned by `headers`, which frees it on
    // return.
    if (!next) return std::nullopt;
    (void)headers.release();
    // curl_slist_append returns the head of the same list, so ownership is released first; a plain
    // reset would free the nodes that `next` points to.
    headers.reset(next);
  }
  // No "Expect: 100-continue" round trip for a POST body.
  curl_slist* next = curl_slist_append(headers.get(), "Expect:");
  if (!next) return std::nullopt;
  (void)headers.release();
  headers.reset(next);

  // The first option that fails turns `ok` false and skips the rest, and the request is then not
  // sent. No transfer can run with a TLS or protocol restriction missing.
  bool ok = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count())) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, settings_.allow_http ? "http,https" : "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK;
  // Headers of the request never go to a proxy's CONNECT.
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE)) == CURLE_OK;
  if (settings_.allow_http) {
    // The bearer token travels in clear over loopback http: never through
    // a proxy named by http_proxy or all_proxy.
    ok = ok && curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK;
  }
  curl_blob ca_blob{};
  if (!settings_.extra_ca_pem.empty()) {
    ca_blob.data = const_cast<char*>(settings_.extra_ca_pem.data());
    ca_blob.len = settings_.extra_ca_pem.size();
    // NOCOPY makes libcurl read the PEM bytes in place, so settings_ must stay alive and unchanged
    // until the transfer ends.
    ca_blob.flags = CURL_BLOB_NOCOPY;
    ok = ok && curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca_blob) == CURLE_OK;
  }
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  if (request.method == HttpMethod::Post) {
    ok = ok && curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK;
    // The explicit size lets the body contain zero bytes. POSTFIELDS keeps only the pointer, so
    // request.body must outlive curl_easy_perform.
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) ==
                   CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
  } else {
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  if (!ok) return std::nullopt;

  CURLcode rc = curl_easy_perform(h);
  // The handle's copy of the headers is gone with it; the list is freed by
  // its owner after the handle.
  if (!t.headers_done) return std::nullopt;
  HttpReply reply;
  reply.status = t.status;
  reply.content_type = std::move(t.content_type);
  reply.retry_after = std::move(t.retry_after);
  // Both callback stops surface as CURLE_WRITE_ERROR, and the flags tell them apart. The body is
  // handed over only when complete. A redirect without any body never reaches on_body and so
  // counts as Complete with an empty body.
  if (rc == CURLE_OK) {
    reply.body = std::move(t.body);
    reply.body_state = HttpReply::Body::Complete;
  } else if (rc == CURLE_WRITE_ERROR && t.over_limit) {
    reply.body_state = HttpReply::Body::OverLimit;
  } else if (rc == CURLE_WRITE_ERROR && t.skipped) {
    reply.body_state = HttpReply::Body::Skipped;
  } else {
    reply.body_state = HttpReply::Body::ReadFailed;
  }
  return reply;
}

Result<ServiceClient, ServiceError> create_test_client(ServiceCredentials credentials,
                                                       TestTransportOptions options) {
  std::unique_ptr<CURL, EasyDeleter> probe(curl_easy_init());
  if (!probe) return err(ServiceError::of(ServiceError::Kind::Unreachable));
  CurlTransport::Settings settings;
  // Read before `credentials` is moved into the client below.
  settings.allow_http = credentials.endpoint.scheme == "http";
  settings.timeout = options.timeout;
  settings.extra_ca_pem = std::move(options.ca_pem);
  SleepFn sleep = options.sleep ? std::move(options.sleep)
                                : SleepFn([](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); });
  return ServiceClient::from_parts(std::move(credentials), std::make_shared<const CurlTransport>(std::move(settings)),
                                   std::move(sleep));
}

}  // namespace kavrin::service
