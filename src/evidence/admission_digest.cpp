/*
 * Hashes a record's JSON once its numbers are known to be finite and the members that must not
 * count are cleared. The clearing is done on a clone, which is then serialised and digested.
 */
#include "evidence/admission_digest.h"

#include <cmath>

#include "json/codec.h"
#include "platform/sha256.h"

namespace kavrin::evidence {

namespace {

bool all_finite(const records::Record& r) {
  if (r.adm_w && !std::isfinite(*r.adm_w)) return false;
  for (const auto& d : r.drugs) {
    if (!std::isfinite(d.amount)) return false;
  }
  for (const auto& c : r.charges) {
    if (!std::isfinite(c.amount)) return false;
  }
  for (const auto& s : r.services) {
    if (!std::isfinite(s.qty) || !std::isfinite(s.rate)) return false;
  }
  if (r.claim_evidence) {
    for (const auto& d : r.claim_evidence->drugs) {
      if (!std::isfinite(d.amount)) return false;
    }
  }
  return true;
}

}  // namespace

Result<std::string, storage::JournalError> admission_digest(const records::Record& record) {
  if (!all_finite(record)) return err(storage::JournalError::Invalid);
  records::Record copy = record.clone();
  copy.treatment_checks.clear();
  if (copy.claim_evidence) {
    // Only this member is cleared; the procedure rows stay, so adding or removing one still
    // changes the digest.
    for (auto& p : copy.claim_evidence->procedures) p.physician.clear();
  }
  return platform::sha256_hex(json::to_compact(copy));
}

}  // namespace kavrin::evidence
