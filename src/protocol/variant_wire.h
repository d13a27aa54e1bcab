// One proposed code of a review candidate, with the service's explanation,
// its audit notes and the rewrite of secondary diagnoses that goes with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "protocol/stage2_reading.h"
#include "records/diagnosis_rewrite.h"

namespace kavrin::protocol {

// The analysis turns a candidate and its chosen variant into a proposal:
// `code` becomes its proposed code, `review_note` its review note,
// `nhso_advice` its audit note and `rewrite` its rewrite. A variant that lists
// any `claim_rules` is dropped after regrouping. `rewrite` may be left off the
// end of the array form.
struct VariantWire {
  std::string code;
  std::string rationale;
  std::string note;
  std::string review_note;
  std::vector<std::string> claim_rules;
  std::vector<std::string> claim_details;
  std::vector<std::string> nhso_rules;
  std::string nhso_advice;
  std::optional<records::DiagnosisRewrite> rewrite;

  friend bool operator==(const VariantWire&, const VariantWire&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "VariantWire";
  static constexpr auto json_fields() {
    return std::tuple{json::field("code", &VariantWire::code),
                      json::field("rationale", &VariantWire::rationale),
                      json::field("note", &VariantWire::note),
                      json::field("review_note", &VariantWire::review_note),
                      json::field("claim_rules", &VariantWire::claim_rules),
                      json::field("claim_details", &VariantWire::claim_details),
                      json::field("nhso_rules", &VariantWire::nhso_rules),
                      json::field("nhso_advice", &VariantWire::nhso_advice),
                      json::field("rewrite", &VariantWire::rewrite, json::kDefault)};
  }

  // True when the variant stays within the contract: `code` a code token
  // (1 to 64 bytes of ASCII letters, digits and "."); `rationale`, `note`,
  // `review_note` and `nhso_advice` at most 8192 bytes each; at most 64
  // `claim_rules`, 64 `claim_details` of at most 8192 bytes each and 64
  // `nhso_rules`; a `rewrite` removing at most 512 codes, each a code token.
  // Rule texts have no length bound of their own here.
  [[nodiscard]] bool check_bounds() const;

  static Read<VariantWire> from_value(const json::Value& v);
  static Read<VariantWire> deserialize(json::TextReader& r);
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::VariantWire>;
