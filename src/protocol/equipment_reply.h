// The reply of GET /v1/equipment/current: the service's current equipment
// catalogue with the version, schema, first day and digest it publishes for
// it. Undeclared members of the reply are skipped; the bundle refuses its
// own undeclared members.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "equipment/catalog_bundle.h"
#include "json/codec.h"
#include "protocol/stage2_reading.h"

namespace kavrin::protocol {

struct EquipmentEnvelope {
  std::string version;
  std::string schema;
  std::string effective_from;
  std::string digest;
  equipment::CatalogBundle equipment;

  friend bool operator==(const EquipmentEnvelope&, const EquipmentEnvelope&) = default;

  static constexpr std::string_view kJsonName = "EquipmentEnvelope";
  static constexpr auto json_fields() {
    return std::tuple{json::field("version", &EquipmentEnvelope::version),
                      json::field("schema", &EquipmentEnvelope::schema),
                      json::field("effective_from", &EquipmentEnvelope::effective_from),
                      json::field("digest", &EquipmentEnvelope::digest),
                      json::field("equipment", &EquipmentEnvelope::equipment)};
  }

  static Read<EquipmentEnvelope> from_value(const json::Value& v);

  // The catalogue sealed as the service's current one, or none when the
  // reply is refused: the bundle must validate, `schema` be
  // "equipment-catalog-v1", and `version`, `digest` (lower case, exactly)
  // and `effective_from` equal the sealed version, the computed digest and
  // the bundle's first day, byte for byte.
  [[nodiscard]] std::optional<equipment::CatalogPin> seal() const;
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::EquipmentEnvelope>;
