/*
 * Reads one dropped proposal, or a whole list of drops, from a value tree or JSON text. Each drop
 * brings its nested origins, optional seed and rejected proposal with it.
 */
#include "protocol/drop_wire.h"

#include "protocol/internal/wire_reading.h"

namespace kavrin::protocol {

Read<RejectedWire> RejectedWire::from_value(const json::Value& v) { return internal::read_value<RejectedWire>(v); }
Read<RejectedWire> RejectedWire::deserialize(json::TextReader& r) { return internal::read_text<RejectedWire>(r); }

Read<std::vector<DropWire>> DropWire::from_value_list(const json::Value& v) {
  return internal::read_value<std::vector<DropWire>>(v);
}
Read<std::vector<DropWire>> DropWire::deserialize_list(json::TextReader& r) {
  return internal::read_text<std::vector<DropWire>>(r);
}

}  // namespace kavrin::protocol
