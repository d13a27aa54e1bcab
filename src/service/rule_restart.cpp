/*
 * Prepares the local run that replaces a parent run, in steps that can be repeated after an
 * interruption. The parent's metadata and deadline are checked first, then the restart's key is
 * fixed in a link file in the parent folder, and only then is the folder named by that key created
 * or reopened. The key is on disk before the folder exists, so a later call finds the same folder
 * again. Both ways end by recording the parent's key and deadline in the restart.
 */
#include "service/rule_restart.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "journal/reservation_body.h"
#include "journal/rule_restart_link.h"
#include "journal/run_folders.h"
#include "journal/run_metadata.h"
#include "journal/run_updates.h"
#include "journal/saved_operations.h"
#include "protocol/service_error_code.h"
#include "storage/identifier.h"
#include "storage/journal_lock.h"

namespace kavrin::service {

namespace {

using storage::JournalError;

ServiceError journal_failure(JournalError e) { return ServiceError::from_journal(e); }

// Whether the restart folder named by `key` exists; a failure to look is
// SaveFailed.
Result<bool, JournalError> folder_exists(const std::filesystem::path& path) {
  struct stat st;
  // lstat does not follow a symbolic link, so one that points nowhere still counts as existing, as
  // does a plain file.
  if (::lstat(path.c_str(), &st) == 0) return true;
  // Only ENOENT proves absence. Taking another error, such as a denied permission, for absence
  // would lead the caller to create a folder that may be there already.
  if (errno == ENOENT) return false;
  return err(JournalError::SaveFailed);
}

// The restart's key: the one the parent's link holds, or a new one written
// into a new link. Holds the parent's lock throughout, so two callers never
// write two keys.
Result<std::string, JournalError> fix_restart_key(const std::filesystem::path& parent_folder,
                                                  const records::Versions& versions, platform::FileSystem& fs) {
  // Held until return, so that looking for the link and writing it are one step to other callers.
  auto lock = KAVRIN_TRY(storage::lock_journal(parent_folder));
  const std::filesystem::path path = parent_folder / journal::kRuleRestartLinkName;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return err(JournalError::SaveFailed);
    std::string key = KAVRIN_TRY(storage::new_id("idk_"));
    // The key is returned only once the link is written; otherwise a folder could be created under
    // a key that no later call can find.
    KAVRIN_TRY(journal::write_rule_restart_link(path, journal::RuleRestartLink{4, versions, key}, fs));
    return key;
  }
  journal::RuleRestartLink link = KAVRIN_TRY(journal::read_rule_restart_link_file(path));
  // A parent has one restart, under one version block.
  if (link.format != 4 || link.versions != versions || !storage::is_valid_id(link.key, "idk_")) {
    return err(JournalError::Mismatch);
  }
  return std::move(link.key);
}

// Needs a parent with run_id and absolute_until set, which prepare_rule_restart has checked;
// absolute_until is dereferenced without another test.
Result<journal::RunJournal, ServiceError> create_restart(const std::filesystem::path& journal_dir,
                                                         const std::filesystem::path& parent_folder,
                                                         const journal::RunMetadata& parent,
                                                         const records::Versions& versions, std::int64_t now,
                                                         const std::string& key, platform::FileSystem& fs) {
  std::vector<std::string> client_refs;
  client_refs.reserve(parent.sources.size());
  for (const auto& [an, source] : parent.sources) client_refs.push_back(source.client_ref);
  // The references were collected in the order of parent.sources, which need not be their own
  // order.
  std::sort(client_refs.begin(), client_refs.end());

  auto generation = journal::run_recovery_generation(parent_folder);
  if (!generation) return err(journal_failure(generation.error()));
  // The outer result tells whether the lookup worked, the inner optional whether the parent has a
  // generation at all.
  if (!generation->has_value()) return err(ServiceError::of(ServiceError::Kind::JournalPredatesServer));

  auto child = journal::create_run(journal_dir, client_refs, versions, now, **generation, key, parent.run_id, fs);
  if (!child) return err(journal_failure(child.error()));
  // A call that stops between create_run and this line leaves a restart without its parent record;
  // the next call goes through reopen_restart, which sets it.
  auto linked = journal::set_restart_parent(child->folder, parent.creation_key, *parent.absolute_until, fs);
  if (!linked) return err(journal_failure(linked.error()));
  return std::move(child).value();
}

// Trusts nothing but the key: the reservation saved in the folder must name this parent and these
// versions before the run is handed back.
Result<journal::RunJournal, ServiceError> reopen_restart(const std::filesystem::path& journal_dir,
                                                         const journal::RunMetadata& parent,
                                                         const records::Versions& versions, const std::string& key,
                                                         platform::FileSystem& fs) {
  auto child = journal::open_run(journal_dir, key);
  if (!child) return err(journal_failure(child.error()));
  // The restart's creation key is also the operation key of its reservation, so one key finds both
  // folder and request.
  auto saved = journal::read_saved_operation(child->folder, key);
  if (!saved) return err(journal_failure(saved.error()));
  auto body = journal::ReservationBody::deserialize(saved->request.body);
  if (!body) return err(journal_failure(JournalError::Damaged));
  if (body->restart_from != parent.run_id || body->versions != versions) {
    return err(journal_failure(JournalError::Mismatch));
  }
  // Repeated on every reopening, since the call that created the folder may have ended before
  // recording the parent.
  auto linked = journal::set_restart_parent(child->folder, parent.creation_key, *parent.absolute_until, fs);
  if (!linked) return err(journal_failure(linked.error()));
  return std::move(child).value();
}

}  // namespace

Result<journal::RunJournal, ServiceError> prepare_rule_restart(const std::filesystem::path& journal_dir,
                                                               const std::filesystem::path& parent_folder,
                                                               const records::Versions& versions, std::int64_t now,
                                                               platform::FileSystem& fs) {
  auto parent = journal::read_run_metadata(parent_folder);
  if (!parent) return err(journal_failure(parent.error()));
  // Both values are needed later, run_id as the reservation's restart_from and absolute_until for
  // the deadline here and in the restart.
  if (!parent->run_id || !parent->absolute_until) return err(journal_failure(JournalError::Mismatch));

  // The deadline itself is already too late: with absolute_until 1000, now 999 may still create a
  // restart and now 1000 may not.
  if (now >= *parent->absolute_until) {
    // Too late to start a restart; one prepared in time is only reopened.
    const ServiceError too_late = ServiceError::api(protocol::ServiceErrorCode::deadline_exceeded, 409, 0);
    auto link = journal::load_rule_restart_link(parent_folder);
    if (!link) return err(journal_failure(link.error()));
    if (!link->has_value()) return err(too_late);
    // A link alone is not a prepared restart, because a call may have stopped after writing it and
    // before creating the folder.
    auto exists = folder_exists(journal_dir / (*link)->key);
    if (!exists) return err(journal_failure(exists.error()));
    if (!*exists) return err(too_late);
  }

  // A late call that found its folder also comes through here, so its link still has to pass the
  // format, version and key checks.
  auto key = fix_restart_key(parent_folder, versions, fs);
  if (!key) return err(journal_failure(key.error()));
  auto exists = folder_exists(journal_dir / *key);
  if (!exists) return err(journal_failure(exists.error()));
  if (!*exists) return create_restart(journal_dir, parent_folder, *parent, versions, now, *key, fs);
  return reopen_restart(journal_dir, *parent, versions, *key, fs);
}

}  // namespace kavrin::service
