// The de-identified evidence record of one in-patient admission
// ("stage2-evidence-v1"): banded ages and birth weight, the sex, the length
// of stay, the discharge codes, the admission's own grouping and its coded and
// claimed rows, each row under a random row reference. It holds no AN, HN,
// national identification number, name or calendar date.
//
// The canonical bytes (canonical_bytes) are a fixed byte format: they are
// digested, journaled and compared, so two writers that follow it produce the
// same bytes for the same record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/evidence_codes.h"
#include "evidence/evidence_error.h"
#include "evidence/evidence_row.h"
#include "evidence/evidence_view.h"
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
};

// The admission's own grouping result.
struct Baseline {
  std::string drg;
  double rw = 0;
  double adjrw = 0;
  std::vector<std::int32_t> ladder;  // the severity digits of the DRG family
  friend bool operator==(const Baseline&, const Baseline&) = default;
};

struct DiagnosisRow {
  std::string row_ref;
  std::string code;
  std::int32_t dtype = 0;
  friend bool operator==(const DiagnosisRow&, const DiagnosisRow&) = default;
};

struct ProcedureRow {
  std::string row_ref;
  std::string code;
  friend bool operator==(const ProcedureRow&, const ProcedureRow&) = default;
};

struct DrugRow {
  std::string row_ref;
  std::string code;
  std::string name;
  double amount = 0;
  RouteFacts route;
  friend bool operator==(const DrugRow&, const DrugRow&) = default;
};

struct ChargeRow {
  std::string row_ref;
  std::string code;
  double amount = 0;
  friend bool operator==(const ChargeRow&, const ChargeRow&) = default;
};

// The claim view's rows: as submitted on the claim (IOP, DRU and ADP rows).
struct ClaimProcedureRow {
  std::string row_ref;
  std::string code;  // the IOP row's OPER text, trimmed, not normalised
  bool recognized = false;
  friend bool operator==(const ClaimProcedureRow&, const ClaimProcedureRow&) = default;
};

// Declares the fields of DrugRow but is a type of its own (pool claim_drug).
struct ClaimDrugRow {
  std::string row_ref;
  std::string code;
  std::string name;
  double amount = 0;
  RouteFacts route;  // from the drug's name and its dosage instruction
  friend bool operator==(const ClaimDrugRow&, const ClaimDrugRow&) = default;
};

struct ClaimServiceRow {
  std::string row_ref;
  std::string type;
  std::string code;
  double quantity = 0;
  friend bool operator==(const ClaimServiceRow&, const ClaimServiceRow&) = default;
};

// What the hospital submitted on its claim for the admission.
struct ClaimView {
  bool iop_complete = false;
  bool dru_complete = false;
  std::vector<ClaimProcedureRow> procedures;
  std::vector<ClaimDrugRow> drugs;
  std::vector<ClaimServiceRow> services;  // the one list left out of the JSON when empty
  friend bool operator==(const ClaimView&, const ClaimView&) = default;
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
};

// True when `text` is "row_" and 26 characters of the identifier alphabet,
// the first of them "0" to "7" (upper-case letters refused). Only the form is
// checked, not whether the reference was ever issued.
bool is_row_ref(std::string_view text);

}  // namespace kavrin::evidence
