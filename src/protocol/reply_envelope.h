// The members every reply of the analysis service carries, success or
// failure: `request_id` (a "req_" identifier) and `server_time` (an RFC 3339
// time). No typed reader reads them; the client checks them on the parsed
// reply before anything else, and a reply that fails is malformed (or, under
// status 502, 503 or 504, the service being unavailable).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/value.h"

namespace kavrin::protocol {

// True when `reply` is an object whose `request_id` is a text and a valid
// "req_" identifier and whose `server_time` is a text in RFC 3339 form.
[[nodiscard]] bool check_reply_envelope(const json::Value& reply);

// A reply's RFC 3339 time as whole Unix seconds (offset applied, fraction
// dropped); none for any other text.
std::optional<std::int64_t> reply_seconds(std::string_view text);

}  // namespace kavrin::protocol
