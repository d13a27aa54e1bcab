/*
 * Accepts a downloaded pass result only if it agrees with the evidence bound for its admission.
 * check_pass_result looks up the admission's case, decodes the content against the binding's
 * sha256 and requires the candidates' row references to exist in that binding. Treatment decisions
 * then pass through treatment_checks_of, where check_decision compares a found drug with the
 * admission's own row, fetched by drug_at. One bad reference or decision rejects the whole result,
 * so no partial outcome is returned.
 */
#include "analysis/pass_result_check.h"

#include <cmath>
#include <optional>
#include <set>
#include <utility>

#include "analysis/internal/pass_texts.h"
#include "records/unicode_text.h"
#include "service/result_decoding.h"

namespace kavrin::analysis {

namespace {

using evidence::EvidenceRowPool;
using protocol::TreatmentDecisionWire;

// The code, name and amount of the drug row a decision names.
struct DrugFacts {
  // Both pointers borrow from the admission's drug row, so they are valid only while that record
  // is alive and unchanged.
  const std::string* code;
  const std::string* name;
  double amount;
};

// Claim evidence, when present, replaces the record's own drug list: a Drug row is then refused,
// just as a ClaimDrug row is without it. With 3 drugs, indexes 0 to 2 pass and 3 gives nullopt.
std::optional<DrugFacts> drug_at(const records::Record& admission, const evidence::EvidenceRow& row) {
  if (admission.claim_evidence) {
    const auto& drugs = admission.claim_evidence->drugs;
    if (row.pool != EvidenceRowPool::ClaimDrug || row.index >= drugs.size()) return std::nullopt;
    const auto& d = drugs[row.index];
    return DrugFacts{&d.code, &d.name, d.amount};
  }
  const auto& drugs = admission.drugs;
  if (row.pool != EvidenceRowPool::Drug || row.index >= drugs.size()) return std::nullopt;
  const auto& d = drugs[row.index];
  return DrugFacts{&d.code, &d.name, d.amount};
}

std::optional<records::TreatmentCheck> check_decision(const TreatmentDecisionWire& d,
                                                      const evidence::EvidenceBinding& binding,
                                                      const records::Record& admission) {
  records::TreatmentCheck check;
  if (d.kind == "antibiotic") {
    check.kind = records::TreatmentKind::antibiotic;
  } else if (d.kind == "prc") {
    check.kind = records::TreatmentKind::prc;
  } else {
    return std::nullopt;
  }
  if (d.version != 2) return std::nullopt;
  if (d.status == "not_found" || d.status == "uncertain") {
    // A decision without a drug must not name one; a single filled field contradicts the status
    // and is refused.
    if (d.row_ref || d.source_code || d.source_name || d.ingredient_or_product) return std::nullopt;
    check.status = d.status == "not_found" ? records::TreatmentStatus::not_found : records::TreatmentStatus::uncertain;
    return check;
  }
  if (d.status != "found" || !d.row_ref) return std::nullopt;
  auto row = binding.rows.find(*d.row_ref);
  if (row == binding.rows.end()) return std::nullopt;
  auto drug = drug_at(admission, row->second);
  if (!drug) return std::nullopt;
  if (!d.source_code || *d.source_code != *drug->code) return std::nullopt;
  if (!d.source_name || *d.source_name != *drug->name || records::trim_white_space(*d.source_name).empty()) {
    return std::nullopt;
  }
  if (!std::isfinite(drug->amount) || !(drug->amount > 0)) return std::nullopt;
  if (!d.ingredient_or_product || d.ingredient_or_product->empty()) return std::nullopt;
  check.status = records::TreatmentStatus::found;
  // The index counts within whichever list drug_at chose, so it has meaning only together with
  // that choice.
  check.row_id = row->second.index;
  check.source_name = d.source_name;
  check.ingredient_or_product = d.ingredient_or_product;
  return check;
}

using internal::malformed;

}  // namespace

EngineResult<PassOutcome> check_pass_result(const RunCaseMap& cases, const records::Record& admission,
                                            const protocol::DownloadedResult& content) {
  auto found = find_case_evidence(cases, admission);
  if (!found) return err(pass_error_text(found.error()));
  const RunCase& entry = found->get();
  auto decoded = service::decode_stage2_result(content, entry.binding.sha256);
  if (!decoded) return err(pass_error_text(PassError::from_service(decoded.error())));

  PassOutcome outcome;
  outcome.result = std::move(decoded).value();
  for (const auto& c : outcome.result.candidates) {
    for (const std::string& ref : c.row_refs) {
      if (!entry.binding.rows.contains(ref)) return err(malformed());
    }
  }
  auto checks = treatment_checks_of(entry.binding, admission, outcome.result.treatment);
  if (!checks) return err(malformed());
  outcome.treatment_checks = std::move(*checks);
  return outcome;
}

std::optional<std::vector<records::TreatmentCheck>> treatment_checks_of(
    const evidence::EvidenceBinding& binding, const records::Record& admission,
    const std::vector<protocol::TreatmentDecisionWire>& decisions) {
  std::vector<records::TreatmentCheck> checks;
  std::set<std::string_view> kinds;
  for (const TreatmentDecisionWire& d : decisions) {
    auto check = check_decision(d, binding, admission);
    // A repeated kind fails the insert, so two "prc" decisions void the list even if each is valid
    // alone. An empty list yields an empty vector, not nullopt.
    if (!check || !kinds.insert(d.kind).second) return std::nullopt;
    checks.push_back(std::move(*check));
  }
  return checks;
}

}  // namespace kavrin::analysis
