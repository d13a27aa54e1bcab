// The one error of the evidence contract: the canonical form, the bounds and
// the strict reading all report through it. Only `Invalid` carries a text,
// one fixed English sentence that says which rule refused the record.
#pragma once

#include <string>
#include <string_view>

namespace kavrin::evidence {

struct EvidenceError {
  enum class Kind {
    TooLarge,           // canonical bytes, or bytes to be read, exceed kMaxEvidenceBytes
    Invalid,            // `text` holds the fixed sentence of the broken rule
    IdentifierPattern,  // a checked text looks like a patient identifier
    DuplicateRowRef,    // a row reference occurs twice in one record
    MalformedRowRef,    // a row reference is not "row_" and 26 identifier characters
  };

  Kind kind = Kind::Invalid;
  // Static storage: every sentence is a literal of this library.
  std::string_view text;

  static constexpr EvidenceError too_large() { return {Kind::TooLarge, {}}; }
  static constexpr EvidenceError invalid(std::string_view sentence) { return {Kind::Invalid, sentence}; }
  static constexpr EvidenceError identifier_pattern() { return {Kind::IdentifierPattern, {}}; }
  static constexpr EvidenceError duplicate_row_ref() { return {Kind::DuplicateRowRef, {}}; }
  static constexpr EvidenceError malformed_row_ref() { return {Kind::MalformedRowRef, {}}; }

  // The diagnostic form for the developer tool and test output: the kind's
  // name, and for Invalid the sentence after a colon ("Invalid: too many
  // diagnosis rows").
  std::string diagnostic() const;

  friend bool operator==(const EvidenceError& a, const EvidenceError& b) {
    return a.kind == b.kind && a.text == b.text;
  }
};

std::string_view evidence_error_kind_name(EvidenceError::Kind kind);

}  // namespace kavrin::evidence
