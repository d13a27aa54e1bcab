// The hospital account (GET /v1/account), the two account cells every
// client carries (its AccountScope and the service's recovery generation)
// and check_run_scope, the guard every run-bound request runs before it is
// sent: a run folder belongs to one endpoint, hospital, billing mode and
// recovery generation of the service.
//
// The cells' critical sections are a copy or an assignment and never a
// network call, so no holder can fail while holding a lock: the cells have
// no broken state to report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/result.h"
#include "protocol/account_replies.h"
#include "protocol/service_enums.h"
#include "service/service_client.h"
#include "service/service_error.h"

namespace kavrin::service {

// GET /v1/account through the plain loop (no run, no halt cell). A reply
// that is not internally consistent (identifiers, pack kinds, amounts,
// times, totals) is Malformed and changes nothing; an accepted one
// overwrites both cells.
Result<protocol::Account, ServiceError> fetch_account(const ServiceClient& client);

// The cached scope, or the one a single fetch_account stores.
Result<AccountScope, ServiceError> cached_account(const ServiceClient& client);

// The cached generation, or the one a single fetch_account stores.
Result<std::uint32_t, ServiceError> current_recovery_generation(const ServiceClient& client);

// Replaces the scope cell with the client's endpoint text and these values.
Result<void, ServiceError> record_account_scope(const ServiceClient& client, std::string_view hospital_id,
                                                protocol::BillingMode billing_mode);
Result<void, ServiceError> record_recovery_generation(SharedCell<std::uint32_t>& cell, std::uint32_t generation);

// "billable" or "measurement".
std::string_view billing_mode_text(protocol::BillingMode mode);

// Success when the run folder's service-scope names this client's endpoint
// and the cached account's hospital and billing mode, and the run's
// recovery generation is the service's current one. A missing scope file
// or any differing text: ScopeMismatch (the endpoint is compared before any
// account request); another generation: ServiceRestored with the current
// one; a run without one: JournalPredatesServer; a journal failure:
// Journal. Writes no file.
Result<void, ServiceError> check_run_scope(const ServiceClient& client, const std::filesystem::path& run_folder);

}  // namespace kavrin::service
