#include "protocol/variant_wire.h"

#include "protocol/internal/wire_reading.h"

namespace kavrin::protocol {

Read<VariantWire> VariantWire::from_value(const json::Value& v) { return internal::read_value<VariantWire>(v); }
Read<VariantWire> VariantWire::deserialize(json::TextReader& r) { return internal::read_text<VariantWire>(r); }

}  // namespace kavrin::protocol
