/*
 * Reads both envelopes from an already parsed value through the shared value reader, which fills
 * in their nested records too.
 */
#include "protocol/content_replies.h"

#include "protocol/internal/wire_reading.h"

namespace kavrin::protocol {

Read<TreatmentReply> TreatmentReply::from_value(const json::Value& v) {
  return internal::read_value<TreatmentReply>(v);
}

Read<FinalizeEnvelope> FinalizeEnvelope::from_value(const json::Value& v) {
  return internal::read_value<FinalizeEnvelope>(v);
}

}  // namespace kavrin::protocol
