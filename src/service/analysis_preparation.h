// Opening a stored service run for the admissions loaded in memory now
// (which may come from a new drop of the same claim data after a restart):
// the run must belong to the service the client is signed in to, have been
// reserved on this machine for cloud review, and the loaded data must hold
// exactly its admissions, unchanged. The result is the ServiceRun the run
// operations and the analysis start use.
//
// Lives in the service library because its result holds the service client
// and its failures are ServiceError.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "grouper/grouper_pack.h"
#include "journal/case_evidence.h"
#include "platform/result.h"
#include "records/record.h"
#include "service/saved_run.h"
#include "service/service_client.h"
#include "service/service_error.h"

namespace kavrin::service {

// Opens the run `creation_key` under `journal_dir` and prepares the
// evidence of `records` against what the run committed. In this order:
// - open_run and run.meta: Journal with their kind;
// - the run's service-scope: unreadable Journal; missing, or an origin that
//   is not byte for byte the client's endpoint text: ScopeMismatch (the
//   account is checked later, by the run operations);
// - a run that is not of origin reservation, has no sources, or no
//   cloud-review versions: Journal Mismatch;
// - a loaded admission of the run whose digest differs from the one the
//   run was reserved with: InputsChanged;
// - the evidence (prepare_case_evidence; its failure Journal with its
//   kind), keeping only the run's admissions: one missing is InputsChanged;
// - the pinned catalogue: unreadable Journal with its kind (a run that
//   requires one and has none Damaged); none at all Journal Mismatch.
// Each entry then carries the client reference and digest the run was
// reserved with. Writes nothing.
Result<ServiceRun, ServiceError> prepare_run_analysis(ServiceClient client, const std::filesystem::path& journal_dir,
                                                      std::string_view creation_key,
                                                      std::span<const records::Record> records,
                                                      const journal::GroupRecordFn& group,
                                                      const grouper::CodeTable& codes);

// The same, grouping with `tables`.
Result<ServiceRun, ServiceError> prepare_run_analysis(ServiceClient client, const std::filesystem::path& journal_dir,
                                                      std::string_view creation_key,
                                                      std::span<const records::Record> records,
                                                      const grouper::GrouperTables& tables,
                                                      const grouper::CodeTable& codes);

}  // namespace kavrin::service
