// The HTTP layer under the request loop. A transport sends one request and
// reports what came back: nothing (no connection, TLS failure, time-out
// before the headers), or the final status with the two headers the loop
// reads and as much of the body as the loop wants.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavrin::service {

enum class HttpMethod : unsigned char { Get, Post };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  // Sent in this order, and no other header of the system's own.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // POST only
  // The body is read up to reply_limit + 1 bytes and no further.
  std::size_t reply_limit = 0;
};

struct HttpReply {
  enum class Body : unsigned char {
    Complete,    // read to its end, at most reply_limit bytes
    Skipped,     // not read: a 3xx status or a reply that is not JSON
    OverLimit,   // more than reply_limit bytes; reading stopped
    ReadFailed,  // the connection failed or timed out while reading it
  };

  int status = 0;
  // The first of each header in the final response, value without
  // surrounding spaces and tabs.
  std::optional<std::string> content_type;
  std::optional<std::string> retry_after;
  std::string body;
  Body body_state = Body::Complete;
};

// Thread-safe: one transport serves every thread of a client at once.
class Transport {
 public:
  virtual ~Transport() = default;
  // None: no reply at all.
  virtual std::optional<HttpReply> send(const HttpRequest& request) const = 0;
};

// True when a Content-Type value marks a JSON reply: printable ASCII or tab
// only, and the media type (before the first ";", white space trimmed) is
// "application/json" in any case. The transport uses it to stop reading a
// reply the loop will not parse; the loop uses it to classify.
bool is_json_content_type(const std::optional<std::string>& value);

}  // namespace kavrin::service
