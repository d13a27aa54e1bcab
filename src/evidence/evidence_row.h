// Which row of an admission a row reference names: the list of the evidence
// record that holds it (the pool) and its position in that list, which is
// also its position in the admission record's list it was built from.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>

#include "json/codec.h"

namespace kavrin::evidence {

// The seven lists of an evidence record, in this order (the order of the
// keys of every row map).
enum class EvidenceRowPool : std::uint8_t {
  Diagnosis = 0,
  Procedure = 1,
  Drug = 2,
  Charge = 3,
  ClaimProcedure = 4,
  ClaimDrug = 5,
  ClaimService = 6,
};

inline constexpr std::array<std::string_view, 7> kEvidenceRowPoolNames = {
    "diagnosis", "procedure", "drug", "charge", "claim_procedure", "claim_drug", "claim_service"};

inline std::string_view pool_name(EvidenceRowPool pool) {
  return kEvidenceRowPoolNames[static_cast<std::size_t>(pool)];
}

// The JSON form of a pool is its name.
inline std::span<const std::string_view> json_variant_names(EvidenceRowPool) { return kEvidenceRowPoolNames; }

// One row of an admission. Ordered by pool, then index. Its JSON form is
// {"pool":"<name>","index":<unsigned 32-bit>}: both keys required, no other.
struct EvidenceRow {
  EvidenceRowPool pool = EvidenceRowPool::Diagnosis;
  std::uint32_t index = 0;

  friend auto operator<=>(const EvidenceRow&, const EvidenceRow&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "EvidenceRow";
  static constexpr auto json_fields() {
    return std::tuple{json::field("pool", &EvidenceRow::pool), json::field("index", &EvidenceRow::index)};
  }
};

}  // namespace kavrin::evidence

// Each record's codec is compiled once, in evidence/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::evidence::EvidenceRow>;
