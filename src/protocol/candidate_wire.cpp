/*
 * Reads one candidate or a list of them, from a parsed JSON value or straight from a text reader.
 * Each entry point only names the target type for the shared helpers in internal.
 */
#include "protocol/candidate_wire.h"

#include "protocol/internal/wire_reading.h"

namespace kavrin::protocol {

Read<CandidateWire> CandidateWire::from_value(const json::Value& v) {
  return internal::read_value<CandidateWire>(v);
}
Read<CandidateWire> CandidateWire::deserialize(json::TextReader& r) {
  return internal::read_text<CandidateWire>(r);
}
Read<std::vector<CandidateWire>> CandidateWire::from_value_list(const json::Value& v) {
  return internal::read_value<std::vector<CandidateWire>>(v);
}
Read<std::vector<CandidateWire>> CandidateWire::deserialize_list(json::TextReader& r) {
  return internal::read_text<std::vector<CandidateWire>>(r);
}

}  // namespace kavrin::protocol
