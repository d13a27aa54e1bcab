// Review passes as jobs of the analysis service: the submission of a
// journaled pass or recover request, and the wait for its job up to its
// downloaded result. A request accepted by the service is never submitted
// again: its job id is journaled before anything polls it, and a restart
// finds it there.
//
// Thread-safe: many workers run these at once for different slots of one
// engine. No engine lock is held across a request or a wait.
#pragma once

#include <cstdint>
#include <string_view>

#include "analysis/pass_error.h"
#include "analysis/remote_engine.h"
#include "journal/saved_request.h"
#include "platform/result.h"
#include "protocol/downloaded_result.h"
#include "protocol/service_enums.h"
#include "service/service_error.h"

namespace kavrin::analysis {

// The waits of a job, in milliseconds.
inline constexpr std::uint64_t kJournaledJobFirstWaitMs = 5'000;
inline constexpr std::uint64_t kMinPollWaitMs = 1'000;
inline constexpr std::uint64_t kMaxPollWaitMs = 30'000;
inline constexpr std::uint64_t kSleepSliceMs = 250;

// Sends the saved request `operation` (the last record of its slot's chain,
// without job id) and journals the accepted job's id; returns the job's
// poll_after_ms unchanged. In this order: a kind other than pass or
// recovery is Journal Invalid; a recovery's chain is checked again (its
// record must name what it recovers, which must link back to it, for the
// same target: else Journal Mismatch; a read failure Journal with its kind);
// the journaled send (a recorded halt or a request without recovery
// generation sends nothing); the accepted job must echo the request (a
// job_ id, its analysis, its slot in bounds, a generation of at most 2 and
// not 0 for a recovery, the exact status and result paths): else Malformed
// and no job id is written; record_job_id (Journal with its kind).
// On failure: a pass refused with run_closed joins run_closed_passes; a
// halting failure is recorded in the halt cell and raises the cancel flag
// (status Halted); an error answer of the service gives Refused, and one
// that says the run is suspended (lease_expired, run_suspended) raises the
// cancel flag too; anything else Open.
Result<std::uint64_t, service::ServiceError> submit_pass_job(const RemoteEngine& engine, std::string_view an,
                                                             std::uint32_t slot_index, bool is_correction,
                                                             journal::SavedOperation operation);

// Takes the saved pass `operation_key` of slot (`slot_kind`, `slot_index`)
// of admission `an` to its result. In this order: the chain's last record
// (Journal with its kind); a stored result is read back without a request
// (ResultStored); an `ambiguous` slot is refused (AmbiguousSlot); a
// recorded halt raises the cancel flag and ends the call, and so does a
// raised cancel flag (Cancelled), both before anything is sent; a record
// without job id is submitted (first wait its poll_after_ms), one with a
// job id is not (first wait 5000 ms). Then polls: every wait clamped to
// 1,000..30,000 ms and slept through the engine's sleep in slices of at
// most 250 ms; at most `max_polls` status requests and `poll_budget_ms` of
// counted waiting, and a deadline of `poll_budget_ms` on the engine's
// clock (PollLimit, status Open). Every status must belong to the saved
// job and agree with itself (else Malformed); pending polls again,
// available downloads through fetch_job_result (ResultStored), any other
// result state is NoUsableResult (RecoveryRequired, Failed, Refused or
// ResultUnavailable). A halting failure is recorded in the halt cell and
// raises the cancel flag (Halted).
Result<protocol::DownloadedResult, PassError> run_pass_job(const RemoteEngine& engine, std::string_view an,
                                                           std::uint32_t slot_index, protocol::SlotKind slot_kind,
                                                           std::string_view operation_key, bool ambiguous);

}  // namespace kavrin::analysis
