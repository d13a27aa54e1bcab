// The service's full account of one reserved run (GET /v1/runs/{run_id}),
// accepted only when it is internally consistent, and the check of the
// lease times a renewal or a resume returns against the run's run.meta.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"
#include "protocol/control_replies.h"
#include "protocol/run_replies.h"
#include "service/service_client.h"
#include "service/service_error.h"

namespace kavrin::service {

// A run identifier that is no run_ identifier: Malformed, nothing sent.
// Failures of the loop unchanged; a reply that RunDetails::accept refuses
// (identifier, versions, times and the seven-day window, credits, analyses
// and their slot budgets): Malformed. Keeps nothing, consults no halt cell.
Result<protocol::RunDetails, ServiceError> fetch_run_details(const ServiceClient& client, std::string_view run_id);

// The lease part of a renewal or resume reply against the folder's
// run.meta: a failed read is Journal with its kind; unparsable times, a
// run.meta without run_id or absolute_until, another run, a lease ending
// after the absolute end, a moved absolute end or a lease ending before the
// run was created: Malformed. Reads run.meta whole, without the lock;
// never writes.
Result<void, ServiceError> check_lease_reply(const std::filesystem::path& run_folder,
                                             const protocol::LeaseUpdated& lease);
Result<void, ServiceError> check_lease_reply(const std::filesystem::path& run_folder,
                                             const protocol::ResumedRun& resumed);

}  // namespace kavrin::service
