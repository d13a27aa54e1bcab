// The writers' view of an evidence record: what the canonical form and the
// evidence inside a finalize request serialise, in the record's field order.
// It borrows every text from one Evidence and must not outlive it; its row
// lists are its own. Every floating-point value has been copied with a zero
// of either sign made positive, so minus zero is never written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "evidence/evidence_codes.h"
#include "json/writer.h"

namespace kavrin::evidence {

// The row views; each borrows its texts from the record's rows.
struct RouteView {
  bool iv_route = false;
  bool not_iv_route = false;
};
struct DiagnosisView {
  std::string_view row_ref, code;
  std::int32_t dtype = 0;
};
struct ProcedureView {
  std::string_view row_ref, code;
};
struct DrugView {  // the drugs of the record and of its claim
  std::string_view row_ref, code, name;
  double amount = 0;
  RouteView route;
};
struct ChargeView {
  std::string_view row_ref, code;
  double amount = 0;
};
struct ClaimProcedureView {
  std::string_view row_ref, code;
  bool recognized = false;
};
struct ClaimServiceView {
  std::string_view row_ref, type, code;
  double quantity = 0;
};
struct ClaimRowsView {
  bool iop_complete = false;
  bool dru_complete = false;
  std::vector<ClaimProcedureView> procedures;
  std::vector<DrugView> drugs;
  std::vector<ClaimServiceView> services;
};

struct EvidenceView {
  using Route = RouteView;
  using Diagnosis = DiagnosisView;
  using Procedure = ProcedureView;
  using Drug = DrugView;
  using Charge = ChargeView;
  using ClaimProcedure = ClaimProcedureView;
  using ClaimService = ClaimServiceView;
  using Claim = ClaimRowsView;

  std::string_view schema;
  std::optional<AgeBand> age;
  std::optional<AgeDaysBand> age_days;
  std::optional<WeightBand> weight;
  EvidenceSex sex = EvidenceSex::Unknown;
  std::int32_t los = 0;
  std::optional<std::string_view> disch_status;
  std::optional<std::string_view> disch_type;
  std::string_view drg;
  double rw = 0;
  double adjrw = 0;
  std::span<const std::int32_t> ladder;
  std::vector<Diagnosis> diagnoses;
  std::vector<Procedure> procedures;
  std::vector<Drug> drugs;
  std::vector<Charge> charges;
  std::optional<Claim> claim;
};

// Writes the view as one compact JSON object: the fourteen members in the
// record's order, rows in their stored order, a claim's `services` only when
// it holds a row. The caller checks the record's bounds first: a non-finite
// number would be written as null.
void write_evidence_view(json::Writer& w, const EvidenceView& view);

// Appends the member "claim" and its value (null without a claim) to the
// object being written: exactly the claim part of write_evidence_view.
void write_claim_view(json::Writer& w, const EvidenceView& view);

}  // namespace kavrin::evidence
