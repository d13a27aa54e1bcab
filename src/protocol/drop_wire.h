// Proposals a review pass dropped: why, where they came from, an optional
// correction seed, and the dropped proposal itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "protocol/correction_wire.h"
#include "protocol/origin_wire.h"
#include "protocol/stage2_reading.h"

namespace kavrin::protocol {

// The dropped proposal; the analysis records it as a dropped proposal with
// the drop's reason. `current_code` must stand in the array form (null: none).
struct RejectedWire {
  std::string kind;
  std::optional<std::string> current_code;
  std::string raw_code;
  std::string proposed_code;
  std::vector<std::string> evidence_refs;
  std::string rationale;
  std::string confidence;

  friend bool operator==(const RejectedWire&, const RejectedWire&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "RejectedWire";
  static constexpr auto json_fields() {
    return std::tuple{json::field("kind", &RejectedWire::kind),
                      json::field("current_code", &RejectedWire::current_code),
                      json::field("raw_code", &RejectedWire::raw_code),
                      json::field("proposed_code", &RejectedWire::proposed_code),
                      json::field("evidence_refs", &RejectedWire::evidence_refs),
                      json::field("rationale", &RejectedWire::rationale),
                      json::field("confidence", &RejectedWire::confidence)};
  }

  static Read<RejectedWire> from_value(const json::Value& v);
  static Read<RejectedWire> deserialize(json::TextReader& r);
};

// `reason` is the label the analysis counts drops by. `correction` must stand
// in the array form (null: no seed).
struct DropWire {
  OriginWire origin;
  std::vector<OriginWire> occurrences;
  std::string reason;
  std::string note;
  std::optional<CorrectionSeedWire> correction;
  RejectedWire rejected;

  friend bool operator==(const DropWire&, const DropWire&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "DropWire";
  static constexpr auto json_fields() {
    return std::tuple{json::field("origin", &DropWire::origin),
                      json::field("occurrences", &DropWire::occurrences),
                      json::field("reason", &DropWire::reason),
                      json::field("note", &DropWire::note),
                      json::field("correction", &DropWire::correction),
                      json::field("rejected", &DropWire::rejected)};
  }

  static Read<std::vector<DropWire>> from_value_list(const json::Value& v);
  static Read<std::vector<DropWire>> deserialize_list(json::TextReader& r);
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::RejectedWire>;
extern template struct kavrin::json::Codec<kavrin::protocol::DropWire>;
