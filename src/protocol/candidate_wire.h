// One proposed code change of a review answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "protocol/origin_wire.h"
#include "protocol/stage2_reading.h"
#include "protocol/variant_wire.h"

namespace kavrin::protocol {

// `kind` is taken as sent ("add_sdx", "refine_sdx", "refine_pdx" and
// "change_pdx" are the service's words). `original` is the proposal and
// `twin` an alternative regrouped beside it. `row_refs` name rows of the
// admission's evidence; `raw_refs` become the proposal's evidence references.
// No member has a default: `current_code` and `twin` must stand in the array
// form, as null when absent.
struct CandidateWire {
  OriginWire origin;
  std::vector<OriginWire> occurrences;
  std::string kind;
  std::optional<std::string> current_code;
  std::string raw_code;
  std::string confidence;
  VariantWire original;
  std::optional<VariantWire> twin;
  std::vector<std::string> row_refs;
  std::vector<std::string> canonical_refs;
  std::vector<std::string> raw_refs;

  friend bool operator==(const CandidateWire&, const CandidateWire&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "CandidateWire";
  static constexpr auto json_fields() {
    return std::tuple{json::field("origin", &CandidateWire::origin),
                      json::field("occurrences", &CandidateWire::occurrences),
                      json::field("kind", &CandidateWire::kind),
                      json::field("current_code", &CandidateWire::current_code),
                      json::field("raw_code", &CandidateWire::raw_code),
                      json::field("confidence", &CandidateWire::confidence),
                      json::field("original", &CandidateWire::original),
                      json::field("twin", &CandidateWire::twin),
                      json::field("row_refs", &CandidateWire::row_refs),
                      json::field("canonical_refs", &CandidateWire::canonical_refs),
                      json::field("raw_refs", &CandidateWire::raw_refs)};
  }

  static Read<CandidateWire> from_value(const json::Value& v);
  static Read<CandidateWire> deserialize(json::TextReader& r);
  static Read<std::vector<CandidateWire>> from_value_list(const json::Value& v);
  static Read<std::vector<CandidateWire>> deserialize_list(json::TextReader& r);
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::CandidateWire>;
