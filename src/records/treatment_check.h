// Treatment checks stored with an admission: the outcome of one check for
// antibiotic or packed-red-cell treatment, wrapped with the version number and
// source signature it was stored with. The system carries saved checks
// unchanged; nothing here interprets them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"

namespace kavrin::records {

enum class TreatmentKind { antibiotic, prc };
enum class TreatmentStatus { found, not_found, uncertain };

inline constexpr std::array<std::string_view, 2> kTreatmentKindNames{"antibiotic", "prc"};
inline constexpr std::array<std::string_view, 3> kTreatmentStatusNames{"found", "not_found", "uncertain"};

constexpr std::span<const std::string_view> json_variant_names(TreatmentKind) { return kTreatmentKindNames; }
constexpr std::span<const std::string_view> json_variant_names(TreatmentStatus) { return kTreatmentStatusNames; }

// Object shape refuses undeclared keys.
struct TreatmentCheck {
  TreatmentKind kind = TreatmentKind::antibiotic;
  TreatmentStatus status = TreatmentStatus::found;
  std::optional<json::usize> row_id;
  std::optional<std::string> source_name;
  std::optional<std::string> ingredient_or_product;

  friend bool operator==(const TreatmentCheck&, const TreatmentCheck&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "TreatmentCheck";
  static constexpr auto json_fields() {
    return std::tuple{json::field("kind", &TreatmentCheck::kind),
                      json::field("status", &TreatmentCheck::status),
                      json::field("row_id", &TreatmentCheck::row_id),
                      json::field("source_name", &TreatmentCheck::source_name),
                      json::field("ingredient_or_product", &TreatmentCheck::ingredient_or_product)};
  }

  static Result<TreatmentCheck, json::Error> from_value(const json::Value& v);
  // A whole list of checks (the `checks` of a treatment reply): a JSON array,
  // null refused; the first refused element refuses the list.
  static Result<std::vector<TreatmentCheck>, json::Error> from_value_list(const json::Value& v);
};

// The kind from a parsed value: a name, or an object whose single member is
// the name with a null value ("map with a single key", "string or map",
// "unit" otherwise).
Result<TreatmentKind, json::Error> read_treatment_enum_from_value(const json::Value& v);

struct SavedTreatmentCheck {
  std::uint32_t version = 0;
  std::string source_signature;
  TreatmentCheck check;

  friend bool operator==(const SavedTreatmentCheck&, const SavedTreatmentCheck&) = default;

  static constexpr std::string_view kJsonName = "SavedTreatmentCheck";
  static constexpr auto json_fields() {
    return std::tuple{json::field("version", &SavedTreatmentCheck::version),
                      json::field("source_signature", &SavedTreatmentCheck::source_signature),
                      json::field("check", &SavedTreatmentCheck::check)};
  }
};

// The `treatment_checks` list of an admission read from JSON text.
Result<std::vector<SavedTreatmentCheck>, json::Error> read_saved_treatment_checks(json::TextReader& r);

}  // namespace kavrin::records

// Each record's codec is compiled once, in records/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::records::TreatmentCheck>;
extern template struct kavrin::json::Codec<kavrin::records::SavedTreatmentCheck>;
