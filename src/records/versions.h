// The version block carried by analysis results and audit entries: six texts
// naming the service's interface, schema, configuration, rule, safeguard and
// policy versions. The readers check nothing of the texts' form.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "json/codec.h"

namespace kavrin::records {

struct Versions {
  std::string api;
  std::string schema;
  std::string config;
  std::string rule;
  std::string safeguard;
  std::string policy;

  friend bool operator==(const Versions&, const Versions&) = default;

  // True when all six texts are version tokens (is_version_token). It fixes
  // no value: callers that need a particular `schema` compare it themselves.
  bool is_well_formed() const;

  // Object shape with exactly the six keys (an undeclared key is refused), or
  // an array of the six texts.
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "Versions";
  static constexpr auto json_fields() {
    return std::tuple{json::field("api", &Versions::api),
                      json::field("schema", &Versions::schema),
                      json::field("config", &Versions::config),
                      json::field("rule", &Versions::rule),
                      json::field("safeguard", &Versions::safeguard),
                      json::field("policy", &Versions::policy)};
  }

  static Result<Versions, json::Error> from_value(const json::Value& v);
};

// A version token: 1 to 64 bytes, each an ASCII letter, a digit, "-", "." or
// "_". Tested byte by byte, so any byte of a multi-byte character fails.
bool is_version_token(std::string_view text);

// The `api` of the block that stands in for a saved version block that could
// not be read.
inline constexpr std::string_view kUnsupportedSavedFormat = "unsupported-saved-format";

// The marker block: `api` kUnsupportedSavedFormat, the other five empty.
Versions unsupported_saved_format_marker();
bool is_unsupported_saved_format(const Versions& v);

// The codec of an analysis result's `analysis_versions`: null gives none; any
// other JSON value is read as a plain value and converted with
// Versions::from_value, and when that fails the field becomes the marker block
// instead of failing the result. Only text that is not JSON at all fails.
// Written as the plain block.
struct UnsupportedSavedFormat {
  using Member = std::optional<Versions>;
  static Result<void, json::Error> read_text(json::TextReader& r, Member& out);
  static Result<void, json::Error> read_value(const json::Value& v, Member& out);
  static void write(json::Writer& w, const Member& v) { json::Codec<Member>::write(w, v); }
  static json::Value to_value(const Member& v) { return json::Codec<Member>::to_value(v); }
};

}  // namespace kavrin::records

// Each record's codec is compiled once, in records/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::records::Versions>;
