/*
 * Binds the JSON entry points of a slot to shared templates, so its member names come from
 * `json_fields` alone.
 */
#include "protocol/slot.h"

#include "protocol/internal/wire_reading.h"

namespace kavrin::protocol {

Read<Slot> Slot::from_value(const json::Value& v) { return internal::read_value<Slot>(v); }
Read<Slot> Slot::deserialize(json::TextReader& r) { return internal::read_text<Slot>(r); }
void Slot::serialize(json::Writer& w) const { json::write(w, *this); }

}  // namespace kavrin::protocol
