// Preparing the evidence of a run's admissions, and gathering the evidence
// a run folder holds before an analysis starts.
//
// Without a run folder (a quote) each admission gets a new client reference
// and fresh evidence. With one, nothing new is ever committed: every
// admission of the run is rebuilt with the row references committed for it
// and must reproduce its committed binding exactly; admissions outside the
// run's sources are left out.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "evidence/evidence_binding.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "platform/result.h"
#include "records/record.h"
#include "records/versions.h"
#include "storage/identifier.h"
#include "storage/journal_error.h"

namespace kavrin::journal {

using storage::JournalError;

struct PreparedEvidence {
  std::string client_ref;        // ref_
  std::string admission_digest;  // as recorded in the run's sources
  std::string evidence_text;     // empty when there is a binding
  std::optional<evidence::EvidenceBinding> binding;

  friend bool operator==(const PreparedEvidence&, const PreparedEvidence&) = default;
};

using PreparedEvidenceMap = std::map<std::string, PreparedEvidence>;  // AN -> entry

// How an admission is grouped: the outcome, or an error text.
using GroupRecordFn = std::function<Result<grouper::GroupOutcome, std::string>(const records::Record&)>;

// Prepares the evidence of `records`, in the caller's order. Versions that
// are not supported: Invalid before anything else. With `run_folder`: the
// run's versions must equal `versions` (else Mismatch); its sources must name
// ref_ identifiers (else Invalid); the committed evidence is read under the
// run's lock (read errors returned; files that disagree Damaged; references
// not of the run as check_run_client_ref says). A commitment whose evidence
// file was never written (a store that stopped between its two writes) is
// taken as pending: its admission is rebuilt under the committed rows and
// must agree with the commitment, and the store that follows completes it.
// Then for each record: an AN outside 1 to 256 bytes or repeated is Invalid;
// a record that does not group, whose digest is refused, or (with a folder)
// is not in the sources is left out; a digest other than the recorded one,
// a failed rebuild or a rebuilt binding other than the committed one is
// Mismatch; a run admission without committed evidence is Damaged. Without
// a folder a record whose evidence cannot be built is left out. `fill`
// draws new identifiers (default: the kernel's source). Never writes.
Result<PreparedEvidenceMap, JournalError> prepare_case_evidence(
    std::span<const records::Record> records, const GroupRecordFn& group, const grouper::CodeTable& codes,
    const records::Versions& versions, const std::optional<std::filesystem::path>& run_folder,
    const storage::RandomFill& fill = {});

// The same, grouping with `tables`.
Result<PreparedEvidenceMap, JournalError> prepare_case_evidence(
    std::span<const records::Record> records, const grouper::GrouperTables& tables, const grouper::CodeTable& codes,
    const records::Versions& versions, const std::optional<std::filesystem::path>& run_folder);

// The stored binding of every prepared admission's client reference, or none
// where the folder holds no evidence for it yet. A malformed client
// reference: Invalid before the lock. Under the lock: the evidence index must
// read; a reference the index owns without files, a commitment without its
// evidence file (or the reverse) or the two disagreeing: Damaged; a
// reference not of the run: Mismatch (check_run_client_ref). run.meta is read
// only once a reference has stored evidence. Writes nothing.
Result<std::map<std::string, std::optional<evidence::EvidenceBinding>>, JournalError> collect_run_evidence(
    const std::filesystem::path& run_folder, const PreparedEvidenceMap& prepared);

}  // namespace kavrin::journal
