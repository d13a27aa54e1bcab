/*
 * Reads the catalogue reply and seals its bundle, then compares the published values with the
 * sealed ones; one mismatch gives none.
 */
#include "protocol/equipment_reply.h"

#include "equipment/catalog_seal.h"
#include "protocol/internal/wire_reading.h"

namespace kavrin::protocol {

Read<EquipmentEnvelope> EquipmentEnvelope::from_value(const json::Value& v) {
  return internal::read_value<EquipmentEnvelope>(v);
}

std::optional<equipment::CatalogPin> EquipmentEnvelope::seal() const {
  // A clone is sealed because this method is const and the envelope's own bundle is still needed
  // below.
  auto pin = equipment::seal_catalog(equipment.clone(), equipment::CatalogOrigin::proxy_current);
  if (!pin.ok()) return std::nullopt;
  if (schema != equipment::kCatalogSchema) return std::nullopt;
  if (version != pin->version || digest != pin->digest) return std::nullopt;
  if (effective_from != equipment.effective_from) return std::nullopt;
  return std::move(pin).value();
}

}  // namespace kavrin::protocol
