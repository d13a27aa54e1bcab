// The two small records every review answer carries: the version block it was
// computed under and the pass slot it belongs to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "json/codec.h"
#include "protocol/stage2_reading.h"

namespace kavrin::protocol {

// The six version tags of an answer, in the order of the array form. Any
// texts are read (empty ones included); the result decoder compares the block
// with the run's versions.
struct ResultVersions {
  std::string api;
  std::string schema;
  std::string config;
  std::string rule;
  std::string safeguard;
  std::string policy;

  friend bool operator==(const ResultVersions&, const ResultVersions&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "ResultVersions";
  static constexpr auto json_fields() {
    return std::tuple{json::field("api", &ResultVersions::api),
                      json::field("schema", &ResultVersions::schema),
                      json::field("config", &ResultVersions::config),
                      json::field("rule", &ResultVersions::rule),
                      json::field("safeguard", &ResultVersions::safeguard),
                      json::field("policy", &ResultVersions::policy)};
  }

  static Read<ResultVersions> from_value(const json::Value& v);
  static Read<ResultVersions> deserialize(json::TextReader& r);
};

// The pass slot of an answer. `kind` is free text here ("base", "auxiliary"
// and "correction" are the kinds in use); the result decoder refuses others.
struct SlotWire {
  std::string kind;
  std::int64_t index = 0;

  friend bool operator==(const SlotWire&, const SlotWire&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "SlotWire";
  static constexpr auto json_fields() {
    return std::tuple{json::field("kind", &SlotWire::kind), json::field("index", &SlotWire::index)};
  }

  static Read<SlotWire> from_value(const json::Value& v);
  static Read<SlotWire> deserialize(json::TextReader& r);
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::ResultVersions>;
extern template struct kavrin::json::Codec<kavrin::protocol::SlotWire>;
