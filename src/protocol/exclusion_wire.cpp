/*
 * Reads exclusion lists through the shared generic readers, either from a parsed value or from
 * text at the reader's current position.
 */
#include "protocol/exclusion_wire.h"

#include "protocol/internal/wire_reading.h"

namespace kavrin::protocol {

Read<std::vector<ExclusionWire>> ExclusionWire::from_value_list(const json::Value& v) {
  return internal::read_value<std::vector<ExclusionWire>>(v);
}
Read<std::vector<ExclusionWire>> ExclusionWire::deserialize_list(json::TextReader& r) {
  return internal::read_text<std::vector<ExclusionWire>>(r);
}

}  // namespace kavrin::protocol
