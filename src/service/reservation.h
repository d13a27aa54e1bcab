// The reservation of a run (POST /v1/runs). It is never built here: the
// request was saved in the run folder when the folder was made, and it is
// reloaded and sent byte for byte, so an interrupted reservation (lost
// reply, crash, closed window) goes out again under the same creation key
// and the service answers it as the same reservation. The recorded run_id
// in run.meta is what marks a reservation as done; no acknowledgement file
// is written.
#pragma once

#include "journal/run_journal.h"
#include "journal/saved_request.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "protocol/run_replies.h"
#include "service/service_client.h"
#include "service/service_error.h"

namespace kavrin::service {

// The journaled send of a saved reservation: the run's halt cell, the
// saved request confirmed under the run's lock, the scope check, then the
// saved path and body; the reply read as ReservedRun (unreadable:
// Malformed). Checks nothing of the reply against the request.
Result<protocol::ReservedRun, ServiceError> send_reservation_request(
    const ServiceClient& client, const journal::RunJournal& run, const journal::SavedOperation& saved,
    platform::FileSystem& fs = platform::real_file_system());

// Reloads run.meta and the saved reservation named by its creation key
// (Journal with the read's kind), requires the kind reservation (Journal
// Mismatch) and a recovery generation (JournalPredatesServer, recorded in
// the halt cell, nothing sent), a body that reads as a reservation (Journal
// Damaged) whose creation key, versions and generation agree with run.meta
// and the saved request (Journal Mismatch); sends it; holds the reply
// against the body (ReservedRun::accept: Malformed, nothing written); then
// records the run identifier, the analysis map, the absolute end and the
// versions in run.meta (Journal with record_reserved_run's kind, Mismatch
// when the folder already records another reservation).
Result<protocol::ReservedRun, ServiceError> reserve_run(const ServiceClient& client, const journal::RunJournal& run,
                                                        platform::FileSystem& fs = platform::real_file_system());

}  // namespace kavrin::service
