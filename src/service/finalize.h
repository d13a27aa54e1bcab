// The finalize call of an admission's remote analysis (POST
// /v1/analysis/finalize), and the two functions through which the remote
// analysis passes the outcome of a finalize call or of preparing a pass or
// recovery: they turn the two run-stopping failures (the journal predates
// the service, the service was restored) into a stop of the whole run
// before the caller sees the failure.
//
// The outcome functions take the run's journal (its halt cell) and the
// run's shared cancel flag rather than the remote engine that holds both,
// which lives in a later library; the engine passes its own.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>

#include "journal/run_journal.h"
#include "journal/saved_request.h"
#include "platform/result.h"
#include "protocol/content_replies.h"
#include "service/service_client.h"
#include "service/service_error.h"

namespace kavrin::service {

// The shared cancel flag of a run: raised once, never lowered; the analysis
// workers read it before each admission and each pass.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// check_run_scope first (its failure unchanged, nothing sent or recorded);
// then the plain loop with the run's halt cell read before each attempt,
// POSTing `body` (built, checked and bounded by the caller) as it is given.
// The 2xx reply read as a FinalizeEnvelope (refused: Malformed); its
// content is checked by the caller (FinalizeResult::verify), after
// note_finalize_outcome.
Result<protocol::FinalizeEnvelope, ServiceError> post_finalize(const ServiceClient& client, std::string_view body,
                                                               const journal::RunJournal& run);

// Returns `outcome` unchanged. A JournalPredatesServer failure first
// records (2, 0) in the run's halt cell and a ServiceRestored failure (1,
// generation), or (0, 0) without one (the cell keeps its first record), and
// both raise the cancel flag; any other outcome records nothing and leaves
// the flag alone.
Result<protocol::FinalizeEnvelope, ServiceError> note_finalize_outcome(
    const journal::RunJournal& run, const CancelFlag& cancel, Result<protocol::FinalizeEnvelope, ServiceError> outcome);

// The same for the outcome of prepare_pass_request or
// prepare_recovery_request.
Result<journal::SavedRequest, ServiceError> note_pass_outcome(const journal::RunJournal& run, const CancelFlag& cancel,
                                                              Result<journal::SavedRequest, ServiceError> outcome);

}  // namespace kavrin::service
