/*
 * Turns an evidence record into its canonical JSON bytes by way of a view. The bounds are checked
 * first, then the view is built and written, and the output size is checked last. Zeros are
 * normalised while the view is built, so the record itself is left unchanged.
 */
#include "evidence/evidence.h"

#include "storage/identifier.h"

namespace kavrin::evidence {
namespace {

// A zero of either sign becomes positive zero; every other value is kept.
double positive_zero(double v) { return v == 0.0 ? 0.0 : v; }

EvidenceView::Route route_view(const RouteFacts& r) { return {r.iv_route, r.not_iv_route}; }

// Serves both plain and claimed drug rows, which are separate types with the same member names.
template <class Row>
EvidenceView::Drug drug_view(const Row& d) {
  return {d.row_ref, d.code, d.name, positive_zero(d.amount), route_view(d.route)};
}

}  // namespace

EvidenceView Evidence::view() const {
  EvidenceView v;
  v.schema = schema;
  v.age = age;
  v.age_days = age_days;
  v.weight = weight;
  v.sex = sex;
  v.los = los;
  // A present but empty text stays present in the view, so it is written as an empty string, not
  // null.
  if (disch_status) v.disch_status = std::string_view(*disch_status);
  if (disch_type) v.disch_type = std::string_view(*disch_type);
  v.drg = baseline.drg;
  // -0.0 and 0.0 compare equal, so folding them keeps equal records from producing different
  // bytes.
  v.rw = positive_zero(baseline.rw);
  v.adjrw = positive_zero(baseline.adjrw);
  v.ladder = baseline.ladder;
  v.diagnoses.reserve(diagnoses.size());
  for (const auto& d : diagnoses) v.diagnoses.push_back({d.row_ref, d.code, d.dtype});
  v.procedures.reserve(procedures.size());
  for (const auto& p : procedures) v.procedures.push_back({p.row_ref, p.code});
  v.drugs.reserve(drugs.size());
  for (const auto& d : drugs) v.drugs.push_back(drug_view(d));
  v.charges.reserve(charges.size());
  for (const auto& c : charges) v.charges.push_back({c.row_ref, c.code, positive_zero(c.amount)});
  // Without a claim the view's claim stays unset and is written as null, unlike a claim whose
  // lists are empty.
  if (claim) {
    EvidenceView::Claim& c = v.claim.emplace();
    c.iop_complete = claim->iop_complete;
    c.dru_complete = claim->dru_complete;
    c.procedures.reserve(claim->procedures.size());
    for (const auto& p : claim->procedures) c.procedures.push_back({p.row_ref, p.code, p.recognized});
    c.drugs.reserve(claim->drugs.size());
    for (const auto& d : claim->drugs) c.drugs.push_back(drug_view(d));
    c.services.reserve(claim->services.size());
    for (const auto& s : claim->services) {
      c.services.push_back({s.row_ref, s.type, s.code, positive_zero(s.quantity)});
    }
  }
  return v;
}

Result<std::string, EvidenceError> Evidence::canonical_bytes() const {
  // Bounds first: writing starts only for a record whose lists and texts are
  // bounded, so the output cannot grow far past the limit.
  KAVRIN_TRY(check_bounds());
  json::Writer w(false);
  // The temporary view lives until this call ends, and the texts it borrows belong to this record.
  write_evidence_view(w, view());
  std::string bytes = w.take();
  if (bytes.size() > kMaxEvidenceBytes) return Err{EvidenceError::too_large()};
  return bytes;
}

bool is_row_ref(std::string_view text) { return storage::is_valid_id(text, "row_"); }

}  // namespace kavrin::evidence
