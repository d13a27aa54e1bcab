// Finding an admission's bound evidence at pass and finalize time: the
// admission must be part of the opened run and unchanged since its evidence
// was bound, and the binding must still load. A failure here is the failure
// of the pass or finalize exchange that asked, so these return PassError.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "analysis/pass_error.h"
#include "analysis/remote_engine.h"
#include "journal/case_evidence.h"
#include "platform/result.h"
#include "records/record.h"

namespace kavrin::analysis {

using RunCaseMap = std::map<std::string, RunCase, std::less<>>;

// The entry of the admission's AN (exact bytes) in the run's evidence map,
// when the admission's digest still equals the one recorded for it. In this
// order: an AN outside the map is NotInRun; a digest that cannot be computed
// is Service Journal Invalid; a digest other than the recorded one is
// RecordChanged. The entry stays owned by the map. Reads only; thread-safe.
Result<std::reference_wrapper<const RunCase>, PassError> find_case_evidence(const RunCaseMap& cases,
                                                                            const records::Record& admission);
Result<std::reference_wrapper<const journal::PreparedEvidence>, PassError> find_case_evidence(
    const journal::PreparedEvidenceMap& evidence, const records::Record& admission);

// The canonical evidence text that a request embeds, from a found entry.
// An entry without binding, one that carries a plain evidence text beside
// its binding (an entry is one or the other, never both), or a binding that
// does not load: RecordChanged.
Result<std::string, PassError> load_case_evidence(const RunCase& entry);
Result<std::string, PassError> load_case_evidence(const journal::PreparedEvidence& entry);

}  // namespace kavrin::analysis
