/*
 * Finds the evidence entry of an admission and loads its text, with failures given as PassError.
 * Both lookups share one template and both loaders end in one helper. The digest is compared only
 * in the lookup, so an entry has to be found before it is loaded.
 */
#include "analysis/case_evidence.h"

#include "evidence/admission_digest.h"

namespace kavrin::analysis {

namespace {

// `digest` points to the member holding the recorded digest, as the two entry types name it
// differently.
template <class Map>
auto find_entry(const Map& map, const records::Record& admission, std::string Map::mapped_type::*digest)
    -> Result<std::reference_wrapper<const typename Map::mapped_type>, PassError> {
  auto it = map.find(admission.an);
  if (it == map.end()) return err(PassError::of(PassError::Kind::NotInRun));
  auto current = evidence::admission_digest(admission);
  if (!current) return err(PassError::from_service(service::ServiceError::from_journal(current.error())));
  if (*current != it->second.*digest) return err(PassError::of(PassError::Kind::RecordChanged));
  return std::cref(it->second);
}

Result<std::string, PassError> load(const evidence::EvidenceBinding& binding) {
  auto text = binding.load_evidence();
  // The reason for a failed load is dropped; callers see RecordChanged whatever it was.
  if (!text) return err(PassError::of(PassError::Kind::RecordChanged));
  return std::move(*text);
}

}  // namespace

Result<std::reference_wrapper<const RunCase>, PassError> find_case_evidence(const RunCaseMap& cases,
                                                                            const records::Record& admission) {
  return find_entry(cases, admission, &RunCase::source_sha256);
}

Result<std::reference_wrapper<const journal::PreparedEvidence>, PassError> find_case_evidence(
    const journal::PreparedEvidenceMap& evidence, const records::Record& admission) {
  return find_entry(evidence, admission, &journal::PreparedEvidence::admission_digest);
}

Result<std::string, PassError> load_case_evidence(const RunCase& entry) { return load(entry.binding); }

Result<std::string, PassError> load_case_evidence(const journal::PreparedEvidence& entry) {
  // Tested before load because `binding` can be empty here and is dereferenced below.
  if (!entry.binding || !entry.evidence_text.empty()) return err(PassError::of(PassError::Kind::RecordChanged));
  return load(*entry.binding);
}

}  // namespace kavrin::analysis
