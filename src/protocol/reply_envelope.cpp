/*
 * Accepts a parsed reply when its two common members are present, are texts and have the right
 * form.
 */
#include "protocol/reply_envelope.h"

#include "journal/timestamp.h"
#include "storage/identifier.h"

namespace kavrin::protocol {

std::optional<std::int64_t> reply_seconds(std::string_view text) { return journal::parse_timestamp_seconds(text); }

bool check_reply_envelope(const json::Value& reply) {
  if (!reply.is_object()) return false;
  const json::Value* request_id = reply.find("request_id");
  // The pointer is tested before it is used, and the type before the text is read.
  if (!request_id || !request_id->is_string() || !storage::is_valid_id(request_id->as_string(), "req_")) return false;
  const json::Value* server_time = reply.find("server_time");
  return server_time && server_time->is_string() && reply_seconds(server_time->as_string()).has_value();
}

}  // namespace kavrin::protocol
