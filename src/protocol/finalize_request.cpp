/*
 * Writes the finalize body straight from its separate parts, so no FinalizeRequest has to be built
 * for sending, and reads one back through json_fields.
 */
#include "protocol/finalize_request.h"

#include "json/writer.h"

namespace kavrin::protocol {

std::string FinalizeRequest::serialize(const records::Versions& versions, const evidence::EvidenceView& evidence,
                                       std::span<const FinalizeCandidate> candidates) {
  json::Writer w;
  w.begin_object();
  // These calls, not json_fields, set the written order; a member added here but not there makes
  // deserialize refuse the body.
  w.key("versions");
  json::Codec<records::Versions>::write(w, versions);
  w.key("evidence");
  evidence::write_evidence_view(w, evidence);
  w.key("candidates");
  w.begin_array();
  for (const FinalizeCandidate& c : candidates) json::Codec<FinalizeCandidate>::write(w, c);
  w.end_array();
  w.end_object();
  return w.take();
}

Result<FinalizeRequest, json::Error> FinalizeRequest::deserialize(std::string_view json_text) {
  return json::from_text<FinalizeRequest>(json_text);
}

}  // namespace kavrin::protocol
