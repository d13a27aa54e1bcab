// Recovery chains: a pass that the service could not finish is repeated by
// a recovery request, itself journaled and linked to what it repeats, and a
// recovery may be repeated once more. Pass, first recovery, second recovery
// at most. Waiting on a pass follows the chain to its newest link.
#pragma once

#include <filesystem>
#include <string_view>

#include "journal/saved_request.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "storage/journal_error.h"

namespace kavrin::journal {

// Journals recovery `request` as the repeat of operation `key` and links it,
// returning the request to send: the new one, or the recovery an earlier
// attempt already linked (then nothing is written). The recovery's record
// is written before the link to it, so an interruption between the two is
// completed by a retry with the same request. Refusals (Mismatch, nothing
// written): `request` is no recovery, `key` no pass or recovery, another
// target, the same key, or `key` is already the second link. A linked
// record that does not link back: Damaged. Takes the lock.
Result<SavedRequest, JournalError> save_recovery_request(const std::filesystem::path& run_folder,
                                                         std::string_view key, SavedRequest request,
                                                         platform::FileSystem& fs = platform::real_file_system());

// The saved operation at the end of the chain that starts at `key` (the
// record itself when it has no next recovery). A link to a record that is
// no recovery, names another predecessor or has another target, and a chain
// of more than two recoveries: Damaged. Takes no lock.
Result<SavedOperation, JournalError> resolve_recovery_chain(const std::filesystem::path& run_folder,
                                                            std::string_view key);

}  // namespace kavrin::journal
