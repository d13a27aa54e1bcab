// Where a proposal of a review answer came from, and the counts the service
// reports about the review that produced the answer.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "protocol/stage2_reading.h"

namespace kavrin::protocol {

// The pass slot number (a plain number, not a SlotWire) and the proposal's
// position in that slot's output. The analysis orders candidates and drops of
// an answer by `ordinal`.
struct OriginWire {
  std::uint8_t slot = 0;
  std::uint32_t ordinal = 0;

  friend bool operator==(const OriginWire&, const OriginWire&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "OriginWire";
  static constexpr auto json_fields() {
    return std::tuple{json::field("slot", &OriginWire::slot), json::field("ordinal", &OriginWire::ordinal)};
  }

  static Read<OriginWire> from_value(const json::Value& v);
  static Read<OriginWire> deserialize(json::TextReader& r);
  static Read<std::vector<OriginWire>> from_value_list(const json::Value& v);
  static Read<std::vector<OriginWire>> deserialize_list(json::TextReader& r);
};

// Nine counts of one review pass. Reading relates none of them to each other
// or to the answer's lists; the analysis adds `proposals_in` to the
// admission's proposal total.
struct MetricsWire {
  std::uint32_t proposals_in = 0;
  std::uint32_t proposals_grounded = 0;
  std::uint32_t refs_in = 0;
  std::uint32_t segments_in = 0;
  std::uint32_t resolved_rows = 0;
  std::uint32_t resolved_bytes = 0;
  std::uint32_t accepted = 0;
  std::uint32_t dropped = 0;
  std::uint32_t correction_seeds = 0;

  friend bool operator==(const MetricsWire&, const MetricsWire&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "MetricsWire";
  static constexpr auto json_fields() {
    return std::tuple{json::field("proposals_in", &MetricsWire::proposals_in),
                      json::field("proposals_grounded", &MetricsWire::proposals_grounded),
                      json::field("refs_in", &MetricsWire::refs_in),
                      json::field("segments_in", &MetricsWire::segments_in),
                      json::field("resolved_rows", &MetricsWire::resolved_rows),
                      json::field("resolved_bytes", &MetricsWire::resolved_bytes),
                      json::field("accepted", &MetricsWire::accepted),
                      json::field("dropped", &MetricsWire::dropped),
                      json::field("correction_seeds", &MetricsWire::correction_seeds)};
  }

  static Read<MetricsWire> from_value(const json::Value& v);
  static Read<MetricsWire> deserialize(json::TextReader& r);
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::OriginWire>;
extern template struct kavrin::json::Codec<kavrin::protocol::MetricsWire>;
