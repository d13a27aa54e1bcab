/*
 * Reads a whole list of chart findings, from a value tree or from JSON text, by handing the vector
 * type to the shared readers.
 */
#include "protocol/chart_finding.h"

#include "protocol/internal/wire_reading.h"

namespace kavrin::protocol {

Read<std::vector<ChartFindingWire>> ChartFindingWire::from_value(const json::Value& v) {
  return internal::read_value<std::vector<ChartFindingWire>>(v);
}
Read<std::vector<ChartFindingWire>> ChartFindingWire::deserialize(json::TextReader& r) {
  return internal::read_text<std::vector<ChartFindingWire>>(r);
}

}  // namespace kavrin::protocol
