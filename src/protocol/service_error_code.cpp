/*
 * Reduces a failure reply to a code and an optional generation, turning every failed read into a
 * default instead of an error.
 */
#include "protocol/service_error_code.h"

#include "protocol/value_helpers.h"

namespace kavrin::protocol {

ServiceErrorReply read_service_error(const json::Value& reply) {
  static const json::Value kNull;
  const json::Value* error = reply.find("error");
  const json::Value* code = error ? error->find("code") : nullptr;
  ServiceErrorReply out;
  auto read = enum_from_value<ServiceErrorCode>(code ? *code : kNull);
  out.code = read.ok() ? *read : ServiceErrorCode::Unrecognized;
  if (out.code == ServiceErrorCode::service_restored) {
    // `error` cannot be null here: without it the code is read from `kNull`, which is refused and
    // gives `Unrecognized`.
    const json::Value* details = error->find("details");
    const json::Value* generation = details ? details->find("current_generation") : nullptr;
    if (generation) {
      if (auto g = value_as_u32(*generation); g.ok()) out.current_generation = *g;
    }
  }
  return out;
}

}  // namespace kavrin::protocol
