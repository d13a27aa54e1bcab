/*
 * Gives a run known to the service a local folder and checks that a stored run's control requests
 * can be read. reconcile_run holds a mutex for the run identifier from start to end, searches the
 * stored runs and returns a match at once. Failing that, it turns the service's details into
 * metadata, writes the folder under a staging name and moves it into place. The mutex registry is
 * the state that calls share within the process; between processes nothing here serialises the
 * search. Journal errors leave reconcile_run translated to ServiceError, while the two journal
 * helpers return them as they are.
 */
#include "service/reconcile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "journal/control_index.h"
#include "journal/run_metadata.h"
#include "journal/saved_operations.h"
#include "journal/timestamp.h"
#include "platform/durable_file.h"
#include "platform/user_dirs.h"
#include "service/account_scope.h"
#include "service/internal/journal_error_of.h"
#include "service/run_details.h"
#include "storage/identifier.h"
#include "storage/journal_lock.h"

namespace kavrin::service {

namespace {

using Kind = ServiceError::Kind;
using storage::JournalError;

using internal::journal_error;

// One mutex per run identifier being reconciled in this process; an entry
// lives while a call holds or waits for it. Without it two tasks that
// reopen the same run at once would each find no discovered folder and
// each make one.
class RunIdLock {
 public:
  // The registry mutex covers the lookup and the count, and is released before the wait on the
  // entry's own mutex. Holding it through that wait would stall calls for other runs and block the
  // destructor of the very holder being waited for. Counting the user before waiting keeps the
  // entry alive until this call has had its turn.
  explicit RunIdLock(std::string_view run_id) : run_id_(run_id) {
    {
      std::lock_guard guard(registry_mutex());
      std::unique_ptr<Entry>& entry = registry()[run_id_];
      // operator[] leaves a null pointer for an identifier not seen before, so the first caller
      // makes the entry and later ones share it.
      if (!entry) entry = std::make_unique<Entry>();
      entry_ = entry.get();
      ++entry_->users;
    }
    entry_->mu.lock();
  }
  // The entry's mutex is unlocked before the count drops, because erasing the entry destroys that
  // mutex. With two callers, users is 2: the first to leave makes it 1 and the entry stays for the
  // waiter, the second makes it 0 and removes it.
  ~RunIdLock() {
    entry_->mu.unlock();
    std::lock_guard guard(registry_mutex());
    if (--entry_->users == 0) registry().erase(run_id_);
  }
  RunIdLock(const RunIdLock&) = delete;
  RunIdLock& operator=(const RunIdLock&) = delete;

 private:
  struct Entry {
    std::mutex mu;
    std::size_t users = 0;  // guarded by registry_mutex()
  };
  static std::mutex& registry_mutex() {
    static std::mutex mu;
    return mu;
  }
  static std::map<std::string, std::unique_ptr<Entry>>& registry() {
    static std::map<std::string, std::unique_ptr<Entry>> entries;
    return entries;
  }

  // An owned copy, since the destructor needs the key to erase the entry and the constructor was
  // given a mere view.
  std::string run_id_;
  Entry* entry_ = nullptr;
};

// Fills the same three fields that scope_matches compares, with the same spelling of the billing
// mode, so a folder bound here is found again by a later search under that account.
journal::ServiceScope scope_of(const AccountScope& account) {
  return journal::ServiceScope{account.endpoint, account.hospital_id,
                               std::string(billing_mode_text(account.billing_mode))};
}

// Step through the stored runs recorded under `run_id`: the first
// discovered folder bound to `account`, none when there is none, or the
// error that ends the search.
Result<std::optional<journal::RunJournal>, ServiceError> find_discovered(
    const std::filesystem::path& journal_root, std::string_view run_id, const AccountScope& account) {
  auto listed = list_runs_oldest_first(journal_root);
  if (!listed) return err(journal_error(listed.error()));
  for (const journal::RunListEntry& entry : *listed) {
    // Runs without an identifier or with another one are skipped before they are opened, so damage
    // in an unrelated folder does not end this search.
    if (!entry.run_id || *entry.run_id != run_id) continue;
    auto run = journal::open_run(journal_root, entry.creation_key);
    if (!run) return err(journal_error(run.error()));
    auto meta = journal::read_run_metadata(run->folder);
    if (!meta) return err(journal_error(meta.error()));
    // Tested before the scope is read, so the scope file of a reservation folder cannot fail the
    // search.
    if (meta->origin == journal::RunOrigin::Reservation) continue;
    auto scope = journal::read_service_scope(run->folder);
    if (!scope) return err(journal_error(scope.error()));
    // Two layers: a read error has already returned above, and an empty optional here means no
    // scope is stored, which passes the run over.
    if (*scope && scope_matches(**scope, account)) return std::optional<journal::RunJournal>(std::move(*run));
  }
  return std::optional<journal::RunJournal>();
}

// The run.meta of a discovered run from the service's details, checked as
// a reservation recorded here would be.
Result<journal::RunMetadata, ServiceError> discovered_metadata(const protocol::RunDetails& details,
                                                               std::uint32_t generation) {
  journal::StringMap analysis_ids;
  // A client_ref that appears twice keeps its last analysis, and the size check below counts
  // distinct references rather than reply entries.
  for (const protocol::RunAnalysis& a : details.analyses) analysis_ids.insert_or_assign(a.client_ref, a.analysis_id);
  auto created_at = journal::parse_timestamp_seconds(details.created_at);
  auto absolute_until = journal::parse_timestamp_seconds(details.absolute_until);
  // Times that do not parse are a fault of the reply's form (Malformed); the checks that follow
  // concern values that were read but break a run's rules (Journal Invalid).
  if (!created_at || !absolute_until) return err(ServiceError::of(Kind::Malformed));

  const ServiceError invalid = journal_error(JournalError::Invalid);
  if (!storage::is_valid_id(details.run_id, "run_")) return err(invalid);
  if (analysis_ids.empty() || analysis_ids.size() > journal::kMaxRunClientRefs) return err(invalid);
  // Equal times are refused too: a run must end at least one second after it was created.
  if (*absolute_until <= *created_at) return err(invalid);
  for (const auto& [client_ref, analysis_id] : analysis_ids) {
    if (!storage::is_valid_id(client_ref, "ref_") || !storage::is_valid_id(analysis_id, "anl_")) return err(invalid);
  }

  // creation_key stays unset here; reconcile_run fills it in once it has generated the key, and
  // must do so before the metadata is written.
  journal::RunMetadata meta;
  meta.origin = journal::RunOrigin::Discovered;
  meta.created_at = *created_at;
  meta.absolute_until = *absolute_until;
  meta.run_id = details.run_id;
  meta.analysis_ids = std::move(analysis_ids);
  meta.versions = details.versions;
  meta.equipment_required = false;
  meta.recovery_generation = generation;
  return meta;
}

}  // namespace

// The stored scope keeps the billing mode as text, so the account's mode is spelled out for the
// comparison. One differing field is enough to make the run foreign to this account.
bool scope_matches(const journal::ServiceScope& stored, const AccountScope& account) {
  return stored.origin == account.endpoint && stored.hospital_id == account.hospital_id &&
         stored.billing_mode == billing_mode_text(account.billing_mode);
}

Result<std::vector<journal::RunListEntry>, JournalError> list_runs_oldest_first(
    const std::filesystem::path& journal_root) {
  std::vector<journal::RunListEntry> runs = KAVRIN_TRY(journal::list_runs(journal_root));
  // The creation key settles equal times, so the order does not depend on how the folder was
  // listed. Runs (5, b), (5, a), (3, c) come out as (3, c), (5, a), (5, b).
  std::stable_sort(runs.begin(), runs.end(), [](const journal::RunListEntry& a, const journal::RunListEntry& b) {
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    return a.creation_key < b.creation_key;
  });
  return runs;
}

Result<journal::RunJournal, ServiceError> reconcile_run(const ServiceClient& client,
                                                        const std::filesystem::path& journal_root,
                                                        std::string_view run_id, platform::FileSystem& fs) {
  // Held until return, so it covers both the search and the final move. A second call for the same
  // run waits here and then finds the folder the first one made.
  RunIdLock serialised(run_id);
  const AccountScope account = KAVRIN_TRY(cached_account(client));
  std::optional<journal::RunJournal> stored = KAVRIN_TRY(find_discovered(journal_root, run_id, account));
  if (stored) return std::move(*stored);

  // Both requests to the service and the check of their answers come before the first write, so a
  // failure in any of them leaves nothing on disk.
  const protocol::RunDetails details = KAVRIN_TRY(fetch_run_details(client, run_id));
  const std::uint32_t generation = KAVRIN_TRY(current_recovery_generation(client));
  journal::RunMetadata meta = KAVRIN_TRY(discovered_metadata(details, generation));
  // This key serves twice: it is recorded in the metadata and it names the final folder, which is
  // how open_run is later asked for the run.
  auto key = storage::new_id("idk_");
  if (!key) return err(journal_error(key.error()));
  meta.creation_key = *key;

  // Built under a staging name, which no listing shows, and moved into
  // place whole: a run folder never stands without run.meta and its scope.
  if (!platform::create_private_dirs(journal_root)) return err(journal_error(JournalError::SaveFailed));
  // A separate identifier for the staging name, so an abandoned staging folder does not stand in
  // the way of a later attempt.
  auto staging_key = storage::new_id("idk_");
  if (!staging_key) return err(journal_error(staging_key.error()));
  const std::filesystem::path staging = journal_root / (std::string(journal::kStagingPrefix) + *staging_key);
  // mkdir fails when the name already exists, so a folder left by someone else is not taken over.
  // Mode 0700 keeps it to the owner.
  if (::mkdir(staging.c_str(), 0700) != 0) return err(journal_error(JournalError::SaveFailed));
  {
    // The lock lives in this block alone; it is released before the scope is bound and the folder
    // is renamed.
    auto lock = storage::lock_journal(staging);
    if (!lock) return err(journal_error(lock.error()));
    if (auto written = journal::write_run_metadata(staging, meta, fs); !written) {
      return err(journal_error(written.error()));
    }
  }
  // The account is read again after the requests, so the folder is bound to the account as cached
  // now, not to the copy taken before the fetch.
  const AccountScope bound = KAVRIN_TRY(cached_account(client));
  if (auto scoped = journal::bind_service_scope(staging, scope_of(bound), fs); !scoped) {
    return err(journal_error(scoped.error()));
  }
  const std::filesystem::path target = journal_root / *key;
  // An existing target counts as a failure and is not overwritten; the staging folder then stays
  // where it is.
  if (!platform::move_no_replace(fs, staging, target)) return err(journal_error(JournalError::SaveFailed));
  journal::RunJournal run;
  run.folder = target;
  return run;
}

// The result carries no yes or no: success means that everything looked at here could be read,
// whether or not a request is still waiting.
Result<void, JournalError> has_pending_control_request(const std::filesystem::path& journal_root,
                                                       std::string_view creation_key) {
  journal::RunJournal run = KAVRIN_TRY(journal::open_run(journal_root, creation_key));
  const std::vector<std::string> keys = KAVRIN_TRY(journal::update_control_index(run.folder));
  for (const std::string& key : keys) {
    journal::SavedOperation saved = KAVRIN_TRY(journal::read_saved_operation(run.folder, key));
    const journal::OperationKind kind = saved.request.kind;
    if (kind == journal::OperationKind::Resume || kind == journal::OperationKind::Close) {
      // The acknowledgement itself is dropped, since what matters is whether reading it fails.
      // Other kinds of request are read above, but their acknowledgements are not looked at.
      KAVRIN_TRY(journal::read_ack(run.folder, key));
    }
  }
  return {};
}

}  // namespace kavrin::service
