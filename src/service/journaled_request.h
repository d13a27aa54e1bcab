// The journaled form of the request loop: the request is saved in the run
// folder before it is sent, and the bytes that go out are the saved ones,
// so a resend of the same operation (also after a restart) is identical.
// Once the service says the journal predates it, or that it was restored,
// the run's halt cell stops every further journaled call of that run.
#pragma once

#include <utility>

#include "journal/run_journal.h"
#include "journal/saved_request.h"
#include "json/value.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "service/service_client.h"
#include "service/service_error.h"

namespace kavrin::service {

// In this order, sending nothing when a step fails: a recorded halt ends the
// call with the kind it codes; a request without recovery_generation
// records code 2 and is JournalPredatesServer (not saved); the request is
// saved (or found identical) under the run's lock (Journal on failure);
// check_run_scope; then the loop of the plain form with the halt cell read
// before each attempt, POSTing the saved path and body, never `request`'s.
// A JournalPredatesServer or ServiceRestored outcome of the scope check or
// of the loop is recorded in the halt cell (first record wins).
Result<json::Value, ServiceError> send_journaled_request(const ServiceClient& client, const journal::RunJournal& run,
                                                         journal::SavedRequest request,
                                                         platform::FileSystem& fs = platform::real_file_system());

// The same, then `read` on the reply; a refusal is Malformed.
template <class Reader>
auto send_journaled_request(const ServiceClient& client, const journal::RunJournal& run,
                            journal::SavedRequest request, Reader&& read,
                            platform::FileSystem& fs = platform::real_file_system())
    -> Result<std::decay_t<decltype(*read(std::declval<const json::Value&>()))>, ServiceError> {
  json::Value reply = KAVRIN_TRY(send_journaled_request(client, run, std::move(request), fs));
  auto value = read(static_cast<const json::Value&>(reply));
  if (!value) return err(ServiceError::of(ServiceError::Kind::Malformed));
  return std::move(*value);
}

// The completion step: records the halt pair of a JournalPredatesServer or
// ServiceRestored error in the run's cell; nothing for any other kind.
void record_halt_for(const journal::RunJournal& run, const ServiceError& error);

}  // namespace kavrin::service
