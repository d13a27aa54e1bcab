// Claim findings on the chart: what a named claim rule found in the coded
// chart that must be fixed before the claim is sent. They come in review
// answers (`chart_findings`) and, as blocking findings, in finalize answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "protocol/stage2_reading.h"

namespace kavrin::protocol {

// Reading sets no limit of its own (any severity word, empty texts, an empty
// `codes` list); what a finding may contain is checked afterwards.
// `remove_secondary_code` may be left off the end of the array form.
struct ChartFindingWire {
  std::string rule;
  std::string title;
  std::string severity;
  std::string detail;
  std::vector<std::string> codes;
  std::string note;
  std::optional<std::string> remove_secondary_code;

  friend bool operator==(const ChartFindingWire&, const ChartFindingWire&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "ChartFindingWire";
  static constexpr auto json_fields() {
    return std::tuple{json::field("rule", &ChartFindingWire::rule),
                      json::field("title", &ChartFindingWire::title),
                      json::field("severity", &ChartFindingWire::severity),
                      json::field("detail", &ChartFindingWire::detail),
                      json::field("codes", &ChartFindingWire::codes),
                      json::field("note", &ChartFindingWire::note),
                      json::field("remove_secondary_code", &ChartFindingWire::remove_secondary_code,
                                  json::kDefault)};
  }

  // Both readers read a whole list of findings (a JSON array; null is
  // refused: where a list may be null the caller handles it).
  static Read<std::vector<ChartFindingWire>> from_value(const json::Value& v);
  static Read<std::vector<ChartFindingWire>> deserialize(json::TextReader& r);
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::ChartFindingWire>;
