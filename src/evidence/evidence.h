// The de-identified evidence record of one in-patient admission
// ("stage2-evidence-v1"): banded ages and birth weight, the sex, the length
// of stay, the discharge codes, the admission's own grouping and its coded and
// claimed rows, each row under a random row reference. It holds no AN, HN,
// national identification number, name or calendar date.
//
// The canonical bytes (canonical_bytes) are a fixed byte format: they are
// digested, journaled and compared, so two writers that follow it produce the
// same bytes for the same record.
//
// Every type below reads from JSON text and from a value tree (json/codec.h)
// under the same rules: keys matched byte for byte, undeclared keys refused,
// every field required (a nullable one written as null) except a claim's
// `services`; each type may also come as the array of its field values.
// Writing goes through Evidence::view only, never through the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "evidence/evidence_codes.h"
#include "evidence/evidence_error.h"
#include "evidence/evidence_row.h"
#include "evidence/evidence_view.h"
#include "json/codec.h"
#include "platform/result.h"

namespace kavrin::evidence {

inline constexpr std::string_view kEvidenceSchema = "stage2-evidence-v1";
// Canonical bytes, and bytes read as evidence, are at most 240 KiB.
inline constexpr std::size_t kMaxEvidenceBytes = 245760;

// What a drug's route words say: an intravenous route, a non-intravenous
// route or a stop. The route text itself is never carried.
struct RouteFacts {
  bool iv_route = false;
  bool not_iv_route = false;
  friend bool operator==(const RouteFacts&, const RouteFacts&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "RouteFacts";
  static constexpr auto json_fields() {
    return std::tuple{json::field("iv_route", &RouteFacts::iv_route),
                      json::field("not_iv_route", &RouteFacts::not_iv_route)};
  }
};

// The admission's own grouping result.
struct Baseline {
  std::string drg;
  double rw = 0;
  double adjrw = 0;
  std::vector<std::int32_t> ladder;  // the severity digits of the DRG family
  friend bool operator==(const Baseline&, const Baseline&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "Baseline";
  static constexpr auto json_fields() {
    return std::tuple{json::field("drg", &Baseline::drg), json::field("rw", &Baseline::rw),
                      json::field("adjrw", &Baseline::adjrw), json::field("ladder", &Baseline::ladder)};
  }
};

struct DiagnosisRow {
  std::string row_ref;
  std::string code;
  std::int32_t dtype = 0;
  friend bool operator==(const DiagnosisRow&, const DiagnosisRow&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "DiagnosisRow";
  static constexpr auto json_fields() {
    return std::tuple{json::field("row_ref", &DiagnosisRow::row_ref), json::field("code", &DiagnosisRow::code),
                      json::field("dtype", &DiagnosisRow::dtype)};
  }
};

struct ProcedureRow {
  std::string row_ref;
  std::string code;
  friend bool operator==(const ProcedureRow&, const ProcedureRow&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "ProcedureRow";
  static constexpr auto json_fields() {
    return std::tuple{json::field("row_ref", &ProcedureRow::row_ref), json::field("code", &ProcedureRow::code)};
  }
};

struct DrugRow {
  std::string row_ref;
  std::string code;
  std::string name;
  double amount = 0;
  RouteFacts route;
  friend bool operator==(const DrugRow&, const DrugRow&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "DrugRow";
  static constexpr auto json_fields() {
    return std::tuple{json::field("row_ref", &DrugRow::row_ref), json::field("code", &DrugRow::code),
                      json::field("name", &DrugRow::name), json::field("amount", &DrugRow::amount),
                      json::field("route", &DrugRow::route)};
  }
};

struct ChargeRow {
  std::string row_ref;
  std::string code;
  double amount = 0;
  friend bool operator==(const ChargeRow&, const ChargeRow&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "ChargeRow";
  static constexpr auto json_fields() {
    return std::tuple{json::field("row_ref", &ChargeRow::row_ref), json::field("code", &ChargeRow::code),
                      json::field("amount", &ChargeRow::amount)};
  }
};

// The claim view's rows: as submitted on the claim (IOP, DRU and ADP rows).
struct ClaimProcedureRow {
  std::string row_ref;
  std::string code;  // the IOP row's OPER text, trimmed, not normalised
  bool recognized = false;
  friend bool operator==(const ClaimProcedureRow&, const ClaimProcedureRow&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "ClaimProcedureRow";
  static constexpr auto json_fields() {
    return std::tuple{json::field("row_ref", &ClaimProcedureRow::row_ref),
                      json::field("code", &ClaimProcedureRow::code),
                      json::field("recognized", &ClaimProcedureRow::recognized)};
  }
};

// Declares the fields of DrugRow but is a type of its own (pool claim_drug).
struct ClaimDrugRow {
  std::string row_ref;
  std::string code;
  std::string name;
  double amount = 0;
  RouteFacts route;  // from the drug's name and its dosage instruction
  friend bool operator==(const ClaimDrugRow&, const ClaimDrugRow&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "ClaimDrugRow";
  static constexpr auto json_fields() {
    return std::tuple{json::field("row_ref", &ClaimDrugRow::row_ref), json::field("code", &ClaimDrugRow::code),
                      json::field("name", &ClaimDrugRow::name), json::field("amount", &ClaimDrugRow::amount),
                      json::field("route", &ClaimDrugRow::route)};
  }
};

struct ClaimServiceRow {
  std::string row_ref;
  std::string type;
  std::string code;
  double quantity = 0;
  friend bool operator==(const ClaimServiceRow&, const ClaimServiceRow&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "ClaimServiceRow";
  static constexpr auto json_fields() {
    return std::tuple{json::field("row_ref", &ClaimServiceRow::row_ref),
                      json::field("type", &ClaimServiceRow::type), json::field("code", &ClaimServiceRow::code),
                      json::field("quantity", &ClaimServiceRow::quantity)};
  }
};

// What the hospital submitted on its claim for the admission.
struct ClaimView {
  bool iop_complete = false;
  bool dru_complete = false;
  std::vector<ClaimProcedureRow> procedures;
  std::vector<ClaimDrugRow> drugs;
  std::vector<ClaimServiceRow> services;  // the one list left out of the JSON when empty
  friend bool operator==(const ClaimView&, const ClaimView&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "ClaimView";
  static constexpr auto json_fields() {
    return std::tuple{json::field("iop_complete", &ClaimView::iop_complete),
                      json::field("dru_complete", &ClaimView::dru_complete),
                      json::field("procedures", &ClaimView::procedures), json::field("drugs", &ClaimView::drugs),
                      // Absent reads as empty; empty is left out.
                      json::field("services", &ClaimView::services, json::kDefault | json::kSkipIfEmpty)};
  }
};

struct Evidence {
  std::string schema;
  std::optional<AgeBand> age;
  std::optional<AgeDaysBand> age_days;
  std::optional<WeightBand> weight;
  EvidenceSex sex = EvidenceSex::Unknown;
  std::int32_t los = 0;
  std::optional<std::string> disch_status;
  std::optional<std::string> disch_type;
  Baseline baseline;
  std::vector<DiagnosisRow> diagnoses;
  std::vector<ProcedureRow> procedures;
  std::vector<DrugRow> drugs;
  std::vector<ChargeRow> charges;
  std::optional<ClaimView> claim;

  friend bool operator==(const Evidence&, const Evidence&) = default;

  // The writers' view; borrows this record's texts (see evidence_view.h).
  EvidenceView view() const;

  // Checks the bounds (evidence_bounds.h) and writes the view as compact
  // JSON. Fails with the bounds error unchanged, or TooLarge when the bytes
  // exceed kMaxEvidenceBytes (exactly kMaxEvidenceBytes is returned). The
  // bytes are UTF-8: a text that is not is written with each bad sequence
  // replaced by U+FFFD (build_case_evidence refuses such a record).
  Result<std::string, EvidenceError> canonical_bytes() const;

  // Every bound of the contract, in a fixed order; the first failure is
  // returned. Thread-safe; changes nothing.
  Result<void, EvidenceError> check_bounds() const;

  // Strict reading of stored or echoed evidence, in this order: more than
  // kMaxEvidenceBytes is TooLarge (nothing is parsed); then Invalid with
  //   "body is not well-formed JSON without duplicate keys" (one value, then
  //     only white space; a key repeated at any depth, a non-finite number
  //     or nesting deeper than 127 refused alike),
  //   "evidence must be a JSON object",
  //   "evidence must carry every nullable field explicitly, possibly null",
  //   "evidence fields do not match the contract" (any typed-reading error);
  // then the bounds, whose error is passed through unchanged. Keys may come
  // in any order and numbers in any JSON form: the caller that needs
  // canonical input compares canonical_bytes() of the result with its bytes.
  static Result<Evidence, EvidenceError> from_canonical_bytes(std::string_view bytes);

  // Reading from JSON text, as the finalize step reads the evidence of a
  // verified binding: the typed readers' errors with their positions ("missing
  // field `claim`", "duplicate field `rw`"), the root also in the array form,
  // no size limit and no bounds check of its own. The reader stays after the
  // value; the string form requires that only white space follows.
  static Result<Evidence, json::Error> deserialize(json::TextReader& reader);
  static Result<Evidence, json::Error> deserialize(std::string_view json_text);

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "Evidence";
  static constexpr auto json_fields() {
    using json::field;
    using json::kExplicitNull;
    return std::tuple{field("schema", &Evidence::schema),
                      field<AgeBandCodec>("age", &Evidence::age, kExplicitNull),
                      field<AgeDaysBandCodec>("age_days", &Evidence::age_days, kExplicitNull),
                      field<WeightBandCodec>("weight", &Evidence::weight, kExplicitNull),
                      field<EvidenceSexCodec>("sex", &Evidence::sex),
                      field("los", &Evidence::los),
                      field("disch_status", &Evidence::disch_status, kExplicitNull),
                      field("disch_type", &Evidence::disch_type, kExplicitNull),
                      field("baseline", &Evidence::baseline),
                      field("diagnoses", &Evidence::diagnoses),
                      field("procedures", &Evidence::procedures),
                      field("drugs", &Evidence::drugs),
                      field("charges", &Evidence::charges),
                      field("claim", &Evidence::claim, kExplicitNull)};
  }
};

// True when `text` is "row_" and 26 characters of the identifier alphabet,
// the first of them "0" to "7" (upper-case letters refused). Only the form is
// checked, not whether the reference was ever issued.
bool is_row_ref(std::string_view text);

}  // namespace kavrin::evidence

// Each record's codec is compiled once, in evidence/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::evidence::RouteFacts>;
extern template struct kavrin::json::Codec<kavrin::evidence::Baseline>;
extern template struct kavrin::json::Codec<kavrin::evidence::DiagnosisRow>;
extern template struct kavrin::json::Codec<kavrin::evidence::ProcedureRow>;
extern template struct kavrin::json::Codec<kavrin::evidence::DrugRow>;
extern template struct kavrin::json::Codec<kavrin::evidence::ChargeRow>;
extern template struct kavrin::json::Codec<kavrin::evidence::ClaimProcedureRow>;
extern template struct kavrin::json::Codec<kavrin::evidence::ClaimDrugRow>;
extern template struct kavrin::json::Codec<kavrin::evidence::ClaimServiceRow>;
extern template struct kavrin::json::Codec<kavrin::evidence::ClaimView>;
extern template struct kavrin::json::Codec<kavrin::evidence::Evidence>;
