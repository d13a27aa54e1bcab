/*
 * Fetches the current equipment catalogue through the service client and hands it on only once its
 * envelope has been sealed.
 */
#include "service/equipment_download.h"

#include <optional>
#include <utility>

#include "protocol/equipment_reply.h"

namespace kavrin::service {

namespace {

// Passed to send_service_request as the reply reader; the reason for a failed read is dropped and
// only an empty optional remains.
std::optional<protocol::EquipmentEnvelope> read_envelope(const json::Value& v) {
  auto read = protocol::EquipmentEnvelope::from_value(v);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

}  // namespace

Result<equipment::CatalogPin, ServiceError> fetch_equipment_catalog(const ServiceClient& client) {
  protocol::EquipmentEnvelope envelope = KAVRIN_TRY(
      send_service_request(client, HttpMethod::Get, "/v1/equipment/current", {}, nullptr, read_envelope));
  auto pin = envelope.seal();
  if (!pin) return err(ServiceError::of(ServiceError::Kind::Malformed));
  return std::move(*pin);
}

}  // namespace kavrin::service
