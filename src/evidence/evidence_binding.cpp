#include "evidence/evidence_binding.h"

namespace kavrin::evidence {

Result<EvidenceBinding, json::Error> EvidenceBinding::deserialize(std::string_view json_text) {
  return json::from_text<EvidenceBinding>(json_text);
}

Result<EvidenceBinding, json::Error> EvidenceBinding::from_value(const json::Value& value) {
  return json::from_value<EvidenceBinding>(value);
}

std::string EvidenceBinding::serialize() const { return json::to_compact(*this); }

}  // namespace kavrin::evidence
