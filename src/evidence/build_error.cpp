/*
 * Turns a build error into text: a fixed name for its kind, plus the sentence for an invalid
 * field.
 */
#include "evidence/build_error.h"

namespace kavrin::evidence {

std::string_view build_error_kind_name(EvidenceBuildError::Kind kind) {
  switch (kind) {
    case EvidenceBuildError::Kind::InvalidField: return "InvalidField";
    case EvidenceBuildError::Kind::IdentifyingData: return "IdentifyingData";
    case EvidenceBuildError::Kind::TooLarge: return "TooLarge";
    case EvidenceBuildError::Kind::OutOfContract: return "OutOfContract";
  }
  // Reached only for a value outside the enumerators; without a default label, compilers can warn
  // about an unhandled kind.
  return "OutOfContract";
}

std::string EvidenceBuildError::diagnostic() const {
  std::string out(build_error_kind_name(kind));
  if (kind == Kind::InvalidField) {
    out += ": ";
    out += text;
  }
  return out;
}

}  // namespace kavrin::evidence
