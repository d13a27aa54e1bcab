/*
 * Gives each of the two records one reader for a parsed JSON value and one for a text reader, both
 * handing over to shared templates whose result or error is returned unchanged.
 */
#include "protocol/result_versions.h"

#include "protocol/internal/wire_reading.h"

namespace kavrin::protocol {

Read<ResultVersions> ResultVersions::from_value(const json::Value& v) {
  return internal::read_value<ResultVersions>(v);
}
Read<ResultVersions> ResultVersions::deserialize(json::TextReader& r) {
  return internal::read_text<ResultVersions>(r);
}

Read<SlotWire> SlotWire::from_value(const json::Value& v) { return internal::read_value<SlotWire>(v); }
Read<SlotWire> SlotWire::deserialize(json::TextReader& r) { return internal::read_text<SlotWire>(r); }

}  // namespace kavrin::protocol
