// Bringing a stored service run into a state in which its analysis can
// start, without ever charging the same admissions twice: synchronising its
// reservation, walking its chain of rule restarts, restarting it under the
// service's current versions, and resuming analyses whose credits were
// released.
//
// Every request that changes the run (reservation, resume, a restart's
// reservation) is journaled: saved in the run folder before it is sent and
// sent again unchanged until its reply is recorded. Each journal write is
// a checked writer that accepts a repetition of its own content, so calling
// an operation again after a failure or a crash continues where it stopped.
//
// These live in the service library, not the journal, because they hold
// the service client and fail with ServiceError. They block on the
// service's replies and take no lock of their own; each journal operation
// takes the run folder's lock for its own read-modify-write.
#pragma once

#include <filesystem>

#include "platform/file_system.h"
#include "platform/result.h"
#include "protocol/run_replies.h"
#include "records/versions.h"
#include "service/saved_run.h"
#include "service/service_error.h"

namespace kavrin::service {

// Sends the run's saved reservation again (reserve_run) and returns its
// result, except for Api rule_restart_refused on a rule restart, which is
// explained from the parent's details: a parent that has ended gives Api
// run_closed 409; a parent whose absolute_until is at or before now gives
// Api deadline_exceeded 409; otherwise (or when the details cannot be had,
// unauthorized and token_revoked excepted) the refusal itself. A saved
// reservation that disagrees with run.meta or lacks a valid restart_from:
// Journal Mismatch (unreadable body: Journal Damaged). Writes nothing but
// what reserve_run records.
Result<protocol::ReservedRun, ServiceError> sync_run(const ServiceRun& run,
                                                     platform::FileSystem& fs = platform::real_file_system());

// Walks the run's chain of rule restarts towards `target` and returns the
// run to analyse, possibly another run folder: runs not yet reserved are
// synchronised, links are followed, and a run whose versions are not the
// target is restarted into a child folder that carries the same sources,
// scope, equipment pin and evidence (the child is returned unreserved). A
// child refused with version_unsupported is abandoned: its parent's link is
// re-pointed to a new key with the target versions, and the walk goes on
// from the parent. A chain that returns to a run it passed: Journal
// Mismatch. Starts with the scope check (a halt it meets is recorded in the
// run's halt cell).
Result<ServiceRun, ServiceError> prepare_service_run(ServiceRun run, const std::filesystem::path& journal_dir,
                                                     records::Versions target,
                                                     platform::FileSystem& fs = platform::real_file_system());

// The scope check, a quote of one admission for the cloud-review block (its
// versions are the target), prepare_service_run, then sync_run when the
// resulting run is not reserved yet. The result is reserved for the
// service's current versions.
Result<ServiceRun, ServiceError> start_run(ServiceRun run, const std::filesystem::path& journal_dir,
                                           platform::FileSystem& fs = platform::real_file_system());

// Fetches the run from the service first, then journals and sends a resume
// of exactly the analyses that are released, not debited and without
// refund; with none, sends nothing and succeeds. Each call that finds some
// makes a new resume request: that is safe only because what is asked for
// comes from the service's own current account of the run, so a resume
// whose reply was lost shows its analyses as reserved again and is never
// repeated. A run without run_id, or whose versions differ from the
// service's: Journal Mismatch, nothing sent.
Result<void, ServiceError> resume_run(const ServiceRun& run, platform::FileSystem& fs = platform::real_file_system());

// How a reserved run stands at the service (GET /v1/runs/{run_id}): its
// state, and how many of its analyses resume_run would take up again
// (released, not debited, without refund). A run whose lease lapsed is
// suspended: it takes no pass until it is resumed, and only those analyses
// can be. A run.meta that cannot be read: Journal with its kind; one
// without run_id: Journal Mismatch; the fetch's failures unchanged.
// Writes nothing.
struct RunStanding {
  protocol::RunState state = protocol::RunState::active;
  std::size_t resumable = 0;
};
Result<RunStanding, ServiceError> fetch_run_standing(const ServiceClient& client,
                                                     const std::filesystem::path& run_folder);

}  // namespace kavrin::service
