/*
 * Turns an evidence error into text: the kind's name, to which `diagnostic` adds a colon and the
 * sentence for Invalid alone.
 */
#include "evidence/evidence_error.h"

namespace kavrin::evidence {

std::string_view evidence_error_kind_name(EvidenceError::Kind kind) {
  switch (kind) {
    case EvidenceError::Kind::TooLarge: return "TooLarge";
    case EvidenceError::Kind::Invalid: return "Invalid";
    case EvidenceError::Kind::IdentifierPattern: return "IdentifierPattern";
    case EvidenceError::Kind::DuplicateRowRef: return "DuplicateRowRef";
    case EvidenceError::Kind::MalformedRowRef: return "MalformedRowRef";
  }
  // Reached only by a value outside the enumeration, since the switch returns for every named
  // kind.
  return "Invalid";
}

std::string EvidenceError::diagnostic() const {
  std::string out(evidence_error_kind_name(kind));
  if (kind == Kind::Invalid) {
    out += ": ";
    out += text;
  }
  return out;
}

}  // namespace kavrin::evidence
