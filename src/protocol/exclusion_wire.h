// Exclusions between two candidates of one review answer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "protocol/stage2_reading.h"

namespace kavrin::protocol {

// Which of the two candidates prevails. Read, like every enumeration of the
// answer, from its spelling or from an object whose single member is the
// spelling with a null value.
enum class ExclusionRelation { first_wins, second_wins, conflict };

inline constexpr std::array<std::string_view, 3> kExclusionRelationNames{"first_wins", "second_wins", "conflict"};
constexpr std::span<const std::string_view> json_variant_names(ExclusionRelation) {
  return kExclusionRelationNames;
}

// `first` and `second` index the answer's candidates; the result decoder
// checks them, reading does not (they may even be equal).
struct ExclusionWire {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  ExclusionRelation relation = ExclusionRelation::first_wins;

  friend bool operator==(const ExclusionWire&, const ExclusionWire&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "ExclusionWire";
  static constexpr auto json_fields() {
    return std::tuple{json::field("first", &ExclusionWire::first),
                      json::field("second", &ExclusionWire::second),
                      json::field("relation", &ExclusionWire::relation)};
  }

  static Read<std::vector<ExclusionWire>> from_value_list(const json::Value& v);
  static Read<std::vector<ExclusionWire>> deserialize_list(json::TextReader& r);
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::ExclusionWire>;
