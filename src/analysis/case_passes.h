// One pass slot of one admission run to its end: the slot's saved request
// is continued when the run folder holds one, a new pass request is
// journaled when it holds none (never a second one for the same slot), and
// a job that ends without a usable result may get one explicit recovery.
//
// Thread-safe: workers run different admissions against the one engine at
// once. Lock order: the slot-index lock, then (inside it) the run folder's
// journal lock and the halt cell; no engine lock is held while the job is
// sent or waited on.
#pragma once

#include <cstdint>
#include <string_view>

#include "analysis/pass_error.h"
#include "analysis/remote_engine.h"
#include "platform/result.h"
#include "protocol/downloaded_result.h"
#include "protocol/request_bodies.h"

namespace kavrin::analysis {

// Runs base slot `slot_index` (`is_correction` false) or correction slot
// `slot_index` of admission `an` with `payload` and returns the job's
// result. In this order:
// - an AN outside the run: NotInRun, nothing written;
// - under the slot-index lock (poisoned: BookkeepingUnavailable), the
//   run folder's index is built once per engine (a failure is returned and
//   nothing is kept); a slot with a saved request continues its key; an
//   ambiguous slot without one is refused (AmbiguousSlot, status
//   Ambiguous, nothing sent); otherwise a recorded halt (raises the cancel
//   flag) or a raised cancel flag ends the call;
// - else, with the lock let go, the new pass request is checked (the run's
//   committed evidence, which nothing changes once the run is bound; a
//   failure goes through note_pass_outcome and is returned);
// - then under the lock again the same lookup and stop checks, and only a
//   slot still without a saved request gets the new pass request journaled
//   and its key added to the index before the lock is let go;
// - run_pass_job with that key;
// - a job without usable result gets one recovery when its progress shows
//   ResultUnavailable or RecoveryRequired (or Failed for a journaled slot
//   of a continued run) with recoveries_remaining above 0, the slot has had
//   no recovery decision in this engine and its chain holds fewer than two
//   recoveries; the recover request is journaled, then waited on. Otherwise
//   the NoUsableResult of the wait.
Result<protocol::DownloadedResult, PassError> run_case_passes(const RemoteEngine& engine, std::string_view an,
                                                              std::uint32_t slot_index, bool is_correction,
                                                              const protocol::PassPayload& payload);

}  // namespace kavrin::analysis
