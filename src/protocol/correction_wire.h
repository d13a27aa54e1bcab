// Correction seeds and outcomes: a drop may carry a seed from which the
// analysis requests a correction pass, and that pass answers with the seed
// echoed, a status and optionally a corrected candidate.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "protocol/candidate_wire.h"
#include "protocol/origin_wire.h"
#include "protocol/stage2_reading.h"

namespace kavrin::protocol {

// Two seeds are equal when all eight members are (operator==): a correction
// answer is accepted only when it echoes the seed that was sent.
struct CorrectionSeedWire {
  OriginWire origin;
  std::string kind;
  std::optional<std::string> current_code;
  std::string raw_code;
  std::string target_code;
  std::vector<std::string> invalid_refs;
  std::string reason;
  std::string note;

  friend bool operator==(const CorrectionSeedWire&, const CorrectionSeedWire&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "CorrectionSeedWire";
  static constexpr auto json_fields() {
    return std::tuple{json::field("origin", &CorrectionSeedWire::origin),
                      json::field("kind", &CorrectionSeedWire::kind),
                      json::field("current_code", &CorrectionSeedWire::current_code),
                      json::field("raw_code", &CorrectionSeedWire::raw_code),
                      json::field("target_code", &CorrectionSeedWire::target_code),
                      json::field("invalid_refs", &CorrectionSeedWire::invalid_refs),
                      json::field("reason", &CorrectionSeedWire::reason),
                      json::field("note", &CorrectionSeedWire::note)};
  }

  static Read<CorrectionSeedWire> from_value(const json::Value& v);
  static Read<CorrectionSeedWire> deserialize(json::TextReader& r);
  // The member's declaration index, or the unknown-field error listing the
  // eight keys.
  static Read<std::size_t> field_name(std::string_view key);
};

// A seed from text where null stands for none (the `correction` of a drop).
Read<std::optional<CorrectionSeedWire>> read_optional_correction_seed(json::TextReader& r);

// `status` is "kept" or "refused" from a sound service; reading takes any
// text and the result decoder refuses the rest.
struct CorrectionOutcomeWire {
  CorrectionSeedWire seed;
  std::string status;
  std::optional<CandidateWire> candidate;

  friend bool operator==(const CorrectionOutcomeWire&, const CorrectionOutcomeWire&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "CorrectionOutcomeWire";
  static constexpr auto json_fields() {
    return std::tuple{json::field("seed", &CorrectionOutcomeWire::seed),
                      json::field("status", &CorrectionOutcomeWire::status),
                      json::field("candidate", &CorrectionOutcomeWire::candidate)};
  }

  // Null gives none: the outcome is optional wherever it stands.
  static Read<std::optional<CorrectionOutcomeWire>> from_value(const json::Value& v);
  static Read<std::optional<CorrectionOutcomeWire>> deserialize(json::TextReader& r);
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::CorrectionSeedWire>;
extern template struct kavrin::json::Codec<kavrin::protocol::CorrectionOutcomeWire>;
