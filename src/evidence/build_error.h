// The error of building an admission's evidence. The kinds stay apart for the
// caller: the analysis worker shows each as its own notice and, for
// InvalidField alone, recognises the failed field by the first words of the
// sentence ("age_days", "age", "admission weight", "sex", "los", "baseline
// DRG", "baseline rw/adjrw"), so those sentences never change.
#pragma once

#include <string>
#include <string_view>

namespace kavrin::evidence {

struct EvidenceBuildError {
  enum class Kind {
    InvalidField,     // an admission field the evidence cannot express; `text` says which
    IdentifyingData,  // the admission's AN or HN, or an identifier pattern, would be sent
    TooLarge,         // the canonical bytes would exceed kMaxEvidenceBytes
    OutOfContract,    // any other refusal: a bound, bytes that are not UTF-8, a row reference
  };

  Kind kind = Kind::OutOfContract;
  std::string_view text;  // static storage; only InvalidField carries one

  static constexpr EvidenceBuildError invalid_field(std::string_view sentence) {
    return {Kind::InvalidField, sentence};
  }
  static constexpr EvidenceBuildError identifying_data() { return {Kind::IdentifyingData, {}}; }
  static constexpr EvidenceBuildError too_large() { return {Kind::TooLarge, {}}; }
  static constexpr EvidenceBuildError out_of_contract() { return {Kind::OutOfContract, {}}; }

  // The kind's name, and for InvalidField the sentence after a colon
  // ("InvalidField: age is negative"); for the developer tool and tests.
  std::string diagnostic() const;

  friend bool operator==(const EvidenceBuildError& a, const EvidenceBuildError& b) {
    return a.kind == b.kind && a.text == b.text;
  }
};

std::string_view build_error_kind_name(EvidenceBuildError::Kind kind);

}  // namespace kavrin::evidence
