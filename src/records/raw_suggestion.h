// A proposed code change as a job result of the analysis service may carry
// it. Read only from a parsed value, only to establish that a job result is
// well formed; nothing is built from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"

namespace kavrin::records {

struct RawSuggestion {
  std::string kind;
  std::optional<std::string> current_code;
  std::string proposed_code;
  std::vector<std::string> evidence_refs;
  std::string rationale;
  // The default applies only to an absent key or position; a present empty
  // text stays empty.
  std::string confidence = "medium";

  friend bool operator==(const RawSuggestion&, const RawSuggestion&) = default;

  static constexpr std::string_view kJsonName = "RawSuggestion";
  static constexpr auto json_fields() {
    using json::field;
    using json::kDefault;
    return std::tuple{field("kind", &RawSuggestion::kind, kDefault),
                      field("current_code", &RawSuggestion::current_code, kDefault),
                      field("proposed_code", &RawSuggestion::proposed_code),
                      field("evidence_refs", &RawSuggestion::evidence_refs, kDefault),
                      field("rationale", &RawSuggestion::rationale, kDefault),
                      field("confidence", &RawSuggestion::confidence, kDefault)};
  }

  // The list of a job result's "suggestions" member: a JSON array of raw
  // proposals in either shape; the first failure fails the whole list.
  static Result<std::vector<RawSuggestion>, json::Error> from_value(const json::Value& v);
};

}  // namespace kavrin::records

// Each record's codec is compiled once, in records/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::records::RawSuggestion>;
