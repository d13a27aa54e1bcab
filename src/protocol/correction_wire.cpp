/*
 * Reads correction seeds and outcomes from value trees or JSON text through the shared readers.
 * Where null may stand for none, the target type is `std::optional`; the plain seed readers ask
 * for the record itself.
 */
#include "protocol/correction_wire.h"

#include "protocol/internal/wire_reading.h"

namespace kavrin::protocol {

Read<CorrectionSeedWire> CorrectionSeedWire::from_value(const json::Value& v) {
  return internal::read_value<CorrectionSeedWire>(v);
}
Read<CorrectionSeedWire> CorrectionSeedWire::deserialize(json::TextReader& r) {
  return internal::read_text<CorrectionSeedWire>(r);
}
Read<std::size_t> CorrectionSeedWire::field_name(std::string_view key) {
  // The index follows the order in json_fields(), so moving a field there changes what this
  // returns.
  return json::field_index<CorrectionSeedWire>(key);
}

Read<std::optional<CorrectionSeedWire>> read_optional_correction_seed(json::TextReader& r) {
  return internal::read_text<std::optional<CorrectionSeedWire>>(r);
}

Read<std::optional<CorrectionOutcomeWire>> CorrectionOutcomeWire::from_value(const json::Value& v) {
  return internal::read_value<std::optional<CorrectionOutcomeWire>>(v);
}
Read<std::optional<CorrectionOutcomeWire>> CorrectionOutcomeWire::deserialize(json::TextReader& r) {
  return internal::read_text<std::optional<CorrectionOutcomeWire>>(r);
}

}  // namespace kavrin::protocol
