/*
 * Finds the journaled closes that have no acknowledgement and sends them again, then fetches the
 * account. send_pending_closes first settles the account and generation, filters the stored runs
 * by both, and works through them in batches: control indexes are rebuilt in parallel, then closes
 * go out one by one on the calling thread. Failures inside the walk are held in FirstFailure,
 * while a failure before it ends the recovery. recover_and_refresh_account turns either into a
 * message and still fetches the account, so the balance is read after the closes.
 */
#include "service/startup_recovery.h"

#include <algorithm>
#include <span>
#include <thread>
#include <utility>

#include "journal/control_index.h"
#include "journal/run_folders.h"
#include "journal/saved_operations.h"
#include "journal/service_scope.h"
#include "service/account_scope.h"
#include "service/journaled_request.h"
#include "service/reconcile.h"
#include "service/run_control.h"
#include "storage/journal_dir.h"

namespace kavrin::service {

namespace {

using storage::JournalError;

// Calling an empty std::function throws, and `mark` is empty by default in send_pending_closes.
void make_mark(const TimingMark& mark, std::string_view label) {
  if (mark) mark(label);
}

struct KeptRun {
  journal::RunJournal run;
  // Starts as a failure, so a run whose index was never rebuilt cannot pass for one with no
  // pending closes.
  Result<std::vector<std::string>, JournalError> control_keys = err(JournalError::SaveFailed);
};

// True when the stored run belongs to the account and to the service's
// current generation; anything unreadable is not ours to touch.
bool belongs_to(const journal::RunJournal& run, const AccountScope& account, std::uint32_t generation) {
  auto scope = journal::read_service_scope(run.folder);
  if (!scope || !*scope || !scope_matches(**scope, account)) return false;
  auto run_generation = journal::run_recovery_generation(run.folder);
  return run_generation && *run_generation && **run_generation == generation;
}

// The runs to recover, oldest first, or the error that prevents listing.
Result<std::vector<KeptRun>, ServiceError> kept_runs(const std::filesystem::path& journal_root,
                                                     const AccountScope& account, std::uint32_t generation) {
  auto listed = list_runs_oldest_first(journal_root);
  if (!listed) return err(ServiceError::from_journal(listed.error()));
  std::vector<KeptRun> kept;
  for (const journal::RunListEntry& entry : *listed) {
    auto run = journal::open_run(journal_root, entry.creation_key);
    // A run that cannot be opened is passed over without being reported, like one of another
    // account or generation.
    if (!run || !belongs_to(*run, account, generation)) continue;
    kept.push_back(KeptRun{std::move(*run)});
  }
  return kept;
}

// Rebuilds the control index of every run of the batch, one thread each,
// and joins them all. An exception is caught inside its thread and counts
// as SaveFailed for that run: nothing escapes a thread.
void rebuild_control_indexes(std::span<KeptRun> batch, platform::FileSystem& fs) {
  std::vector<std::thread> threads;
  threads.reserve(batch.size());
  for (KeptRun& kept : batch) {
    // Each thread writes only to its own element, so no lock is needed. The captured references
    // stay valid because the function joins every thread before it returns.
    threads.emplace_back([&kept, &fs] {
      try {
        kept.control_keys = journal::update_control_index(kept.run.folder, fs);
      } catch (...) {
        kept.control_keys = err(JournalError::SaveFailed);
      }
    });
  }
  // The join also makes the results visible to the calling thread, which reads control_keys next.
  for (std::thread& t : threads) t.join();
}

// The first failure of the recovery; later ones are dropped.
class FirstFailure {
 public:
  void hold(const ServiceError& e) {
    if (!error_) error_ = e;
  }
  Result<void, ServiceError> result() const {
    if (error_) return err(*error_);
    return {};
  }

 private:
  std::optional<ServiceError> error_;
};

}  // namespace

Result<void, ServiceError> send_pending_closes(const ServiceClient& client, const std::filesystem::path& journal_root,
                                               const TimingMark& mark, platform::FileSystem& fs) {
  FirstFailure failure;
  auto account = cached_account(client);
  // Without the account and generation no run can be matched, so these failures return at once and
  // no journal is opened.
  if (!account) return err(account.error());
  auto generation = current_recovery_generation(client);
  if (!generation) return err(generation.error());
  make_mark(mark, kMarkAccountAuthenticated);

  auto kept = kept_runs(journal_root, *account, *generation);
  if (!kept) return err(kept.error());
  std::span<KeptRun> runs(*kept);
  // With 19 runs the batches hold 8, 8 and 3. One batch's closes are sent before the next batch's
  // indexes are rebuilt, which keeps the order oldest first across batches.
  for (std::size_t start = 0; start < runs.size(); start += kRecoveryBatchSize) {
    std::span<KeptRun> batch = runs.subspan(start, std::min(kRecoveryBatchSize, runs.size() - start));
    rebuild_control_indexes(batch, fs);
    for (const KeptRun& k : batch) {
      if (!k.control_keys) {
        failure.hold(ServiceError::from_journal(k.control_keys.error()));
        // Without its keys this run has nothing to send from; the others go on.
        continue;
      }
      // A failure ends this run's remaining closes but not the walk.
      if (auto done = finish_pending_close(client, k.run, *k.control_keys, fs); !done) failure.hold(done.error());
    }
  }
  return failure.result();
}

Result<void, ServiceError> finish_pending_close(const ServiceClient& client, const journal::RunJournal& run,
                                                const std::vector<std::string>& control_keys,
                                                platform::FileSystem& fs) {
  for (const std::string& key : control_keys) {
    auto saved = journal::read_saved_operation(run.folder, key);
    // Resumes are the run resumption's to send, never the recovery's.
    if (!saved || saved->request.kind != journal::OperationKind::Close) continue;
    auto acked = journal::read_ack(run.folder, key);
    // When it is unknown whether the close was acknowledged, the call stops rather than send it
    // again.
    if (!acked) return err(ServiceError::from_journal(acked.error()));
    if (*acked) continue;
    // Checked only once an unacknowledged close is found, so a run with nothing pending cannot
    // fail or be halted here. It is repeated for each such close.
    if (auto scoped = check_run_scope(client, run.folder); !scoped) {
      record_halt_for(run, scoped.error());
      return err(scoped.error());
    }
    KAVRIN_TRY(send_close(client, run, key, fs));
  }
  return {};
}

Result<RecoveredAccount, ServiceError> recover_and_refresh_account(const ServiceClient& client,
                                                                   const TimingMark& mark,
                                                                   platform::FileSystem& fs) {
  // Without a journal folder nothing can be recovered, but the account is still fetched and the
  // folder's failure travels along as the message.
  auto journal_root = storage::request_journals_dir();
  if (!journal_root) {
    protocol::Account account = KAVRIN_TRY(fetch_account(client));
    return RecoveredAccount{std::move(account),
                            service_error_message(ServiceError::from_journal(journal_root.error()))};
  }
  make_mark(mark, kMarkRecoveryStart);
  // Kept rather than returned: a failed recovery must not prevent the fetch below. The completed
  // mark is therefore made after a failure too.
  auto recovered = send_pending_closes(client, *journal_root, mark, fs);
  make_mark(mark, kMarkRecoveryCompleted);
  // If this fetch fails, its error is the result, the recovery's own message is lost and the
  // refreshed mark is not made.
  protocol::Account account = KAVRIN_TRY(fetch_account(client));
  make_mark(mark, kMarkAccountRefreshed);
  std::optional<UserMessage> message;
  if (!recovered) message = service_error_message(recovered.error());
  return RecoveredAccount{std::move(account), std::move(message)};
}

}  // namespace kavrin::service
