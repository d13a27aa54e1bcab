// The rewrite of secondary diagnoses that goes with a proposed change: codes
// to remove, and whether a replaced principal code stays as a secondary one.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"

namespace kavrin::records {

// Object shape refuses undeclared keys; `remove_secondary_codes` may be
// missing (empty list), `keep_replaced_secondary` is required, so an array
// shorter than two elements fails at position 1.
struct DiagnosisRewrite {
  std::vector<std::string> remove_secondary_codes;
  bool keep_replaced_secondary = false;

  friend bool operator==(const DiagnosisRewrite&, const DiagnosisRewrite&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "DiagnosisRewrite";
  static constexpr auto json_fields() {
    return std::tuple{
        json::field("remove_secondary_codes", &DiagnosisRewrite::remove_secondary_codes, json::kDefault),
        json::field("keep_replaced_secondary", &DiagnosisRewrite::keep_replaced_secondary)};
  }
};

}  // namespace kavrin::records

// Each record's codec is compiled once, in records/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::records::DiagnosisRewrite>;
