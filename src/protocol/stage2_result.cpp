/*
 * Forwards both ways of reading the root record, and the key lookup, to shared templates, so the
 * member list stays in `json_fields` alone.
 */
#include "protocol/stage2_result.h"

#include "protocol/internal/wire_reading.h"

namespace kavrin::protocol {

Read<Stage2Result> Stage2Result::from_value(const json::Value& v) { return internal::read_value<Stage2Result>(v); }
Read<Stage2Result> Stage2Result::deserialize(json::TextReader& r) { return internal::read_text<Stage2Result>(r); }
Read<std::size_t> Stage2Result::field_name(std::string_view key) { return json::field_index<Stage2Result>(key); }

}  // namespace kavrin::protocol
