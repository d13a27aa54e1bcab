/*
 * Connects origins and metrics to the shared readers: the from_value forms take a parsed value,
 * the deserialize forms take text from the reader's position and leave the rest to the caller.
 */
#include "protocol/origin_wire.h"

#include "protocol/internal/wire_reading.h"

namespace kavrin::protocol {

Read<OriginWire> OriginWire::from_value(const json::Value& v) { return internal::read_value<OriginWire>(v); }
// A read that fails returns its error, not a partly filled record.
Read<OriginWire> OriginWire::deserialize(json::TextReader& r) { return internal::read_text<OriginWire>(r); }
Read<std::vector<OriginWire>> OriginWire::from_value_list(const json::Value& v) {
  return internal::read_value<std::vector<OriginWire>>(v);
}
Read<std::vector<OriginWire>> OriginWire::deserialize_list(json::TextReader& r) {
  return internal::read_text<std::vector<OriginWire>>(r);
}

Read<MetricsWire> MetricsWire::from_value(const json::Value& v) { return internal::read_value<MetricsWire>(v); }
Read<MetricsWire> MetricsWire::deserialize(json::TextReader& r) { return internal::read_text<MetricsWire>(r); }

}  // namespace kavrin::protocol
