// Sending again the closes that a run folder journaled and never saw
// acknowledged (the program ended before the reply, or the lease worker's
// close failed), so that the credits a run reserved and did not use go back
// to the hospital; then fetching the account afresh.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/run_journal.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "protocol/account_replies.h"
#include "service/service_client.h"
#include "service/service_error.h"
#include "service/user_message.h"

namespace kavrin::service {

// Called with each start-up timing label as it is reached. The caller's
// shell decides what a mark records.
using TimingMark = std::function<void(std::string_view label)>;

inline constexpr std::string_view kMarkRecoveryStart = "recovery start";
inline constexpr std::string_view kMarkAccountAuthenticated = "account authenticated";
inline constexpr std::string_view kMarkRecoveryCompleted = "recovery completed";
inline constexpr std::string_view kMarkAccountRefreshed = "account refreshed";

// Control indexes rebuilt at the same time, one thread per run.
inline constexpr std::size_t kRecoveryBatchSize = 8;

struct RecoveredAccount {
  protocol::Account account;  // from the fetch after the recovery
  // The first failure met during the recovery: its title and advice, no
  // detail.
  std::optional<UserMessage> message;
};

// Resends the unacknowledged closes of `run` among `control_keys`, in their
// order, one at a time with the key and bytes they were saved with. Keys
// whose request cannot be read, resumes and renewals, and acknowledged
// closes are passed over. An unreadable acknowledgement, a failed scope
// check (a JournalPredatesServer or ServiceRestored is recorded in the
// run's halt cell first) or a failed close ends the call with that error.
Result<void, ServiceError> finish_pending_close(const ServiceClient& client, const journal::RunJournal& run,
                                                const std::vector<std::string>& control_keys,
                                                platform::FileSystem& fs = platform::real_file_system());

// The pending closes of every run of `journal_root` that belongs to the
// client's account scope and to the service's current recovery generation
// (others are not touched at all): their control indexes rebuilt, at most
// kRecoveryBatchSize at a time on threads of their own, and then, on the
// calling thread and in order oldest first, their closes sent
// (finish_pending_close). A failure never stops the walk; the first one is
// the result, and the closes sent before or after it stay acknowledged.
// Marks "account authenticated" once the scope and generation are known.
// Blocks the calling thread throughout.
Result<void, ServiceError> send_pending_closes(const ServiceClient& client, const std::filesystem::path& journal_root,
                                               const TimingMark& mark = {},
                                               platform::FileSystem& fs = platform::real_file_system());

// The start-up recovery: the runs of the per-user journal folder that belong
// to the account's scope and the service's current recovery generation
// (others are not touched at all) get their control indexes rebuilt, at
// most kRecoveryBatchSize at a time on threads of their own, and then, on
// the calling thread and in order oldest first, their pending closes sent
// (finish_pending_close). A failure never stops the recovery; the first is
// kept as the message. Then the account is fetched again: its failure is
// the result (the closes sent stay acknowledged). Marks "recovery start",
// "account authenticated", "recovery completed" and "account refreshed" as
// each is reached; none when the journal folder cannot be located, in which
// case only the account is fetched. Blocks the calling thread throughout.
Result<RecoveredAccount, ServiceError> recover_and_refresh_account(
    const ServiceClient& client, const TimingMark& mark, platform::FileSystem& fs = platform::real_file_system());

}  // namespace kavrin::service
