// Treatment decisions of a review answer, and the treatment checks of a pass
// that answers with checks instead of a review answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "protocol/stage2_reading.h"
#include "records/treatment_check.h"

namespace kavrin::protocol {

// One decision: whether the evidence shows a treatment of a kind. `kind` and
// `status` are free texts here; the consumers compare them with the spellings
// of records::TreatmentKind and records::TreatmentStatus, check `version` and
// that `row_ref` names a row of the evidence. No member has a default, so the
// array form holds all seven (null for an absent optional).
struct TreatmentDecisionWire {
  std::string kind;
  std::string status;
  std::uint32_t version = 0;
  std::optional<std::string> row_ref;
  std::optional<std::string> source_code;
  std::optional<std::string> source_name;
  std::optional<std::string> ingredient_or_product;

  friend bool operator==(const TreatmentDecisionWire&, const TreatmentDecisionWire&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "TreatmentDecisionWire";
  static constexpr auto json_fields() {
    return std::tuple{json::field("kind", &TreatmentDecisionWire::kind),
                      json::field("status", &TreatmentDecisionWire::status),
                      json::field("version", &TreatmentDecisionWire::version),
                      json::field("row_ref", &TreatmentDecisionWire::row_ref),
                      json::field("source_code", &TreatmentDecisionWire::source_code),
                      json::field("source_name", &TreatmentDecisionWire::source_name),
                      json::field("ingredient_or_product", &TreatmentDecisionWire::ingredient_or_product)};
  }

  static Read<std::vector<TreatmentDecisionWire>> from_value_list(const json::Value& v);
  static Read<std::vector<TreatmentDecisionWire>> deserialize_list(json::TextReader& r);
  // The member's declaration index, or the unknown-field error listing the
  // seven keys.
  static Read<std::size_t> field_name(std::string_view key);
};

// A treatment reply's `checks` are read with records::TreatmentCheck::from_value_list
// under the same rules: undeclared members refused, kind and status as
// enumerations, `row_id` an unsigned size.

// The declaration index of a treatment check's member, or the unknown-field
// error listing its five keys.
Read<std::size_t> treatment_check_field_name(std::string_view key);

// The shape test run on the elements of a treatment reply's `checks` before
// it is read: true when every element is an object that names all five
// members of a check (values not looked at, null passes). Together with the
// reader's refusal of other members, an accepted reply carries exactly the
// five members in every check. True for no elements.
bool all_treatment_check_objects(std::span<const json::Value> elements);

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::TreatmentDecisionWire>;
