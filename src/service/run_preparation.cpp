/*
 * Decides which run folder an analysis works in and settles its reservation, with the journal on
 * disk as the state the steps share. start_run gets the target versions from a quote and hands
 * them to prepare_service_run, which loops over the chain: sync_run settles a reservation,
 * rule_restart_step moves on to a child, and fall_back_to_parent moves back when the child's
 * versions are refused. The ServiceRun is passed by value through these steps, and only its
 * journal and evidence change. run.meta is read again after a step that may have changed it.
 * resume_run and fetch_run_standing work from the service's account of a run that is already
 * reserved.
 */
#include "service/run_preparation.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "evidence/version_tuples.h"
#include "journal/equipment_pin.h"
#include "journal/evidence_store.h"
#include "journal/reservation_body.h"
#include "journal/rule_restart_link.h"
#include "journal/run_folders.h"
#include "journal/run_metadata.h"
#include "journal/run_updates.h"
#include "journal/saved_operations.h"
#include "journal/service_scope.h"
#include "journal/timestamp.h"
#include "protocol/service_error_code.h"
#include "service/account_scope.h"
#include "service/journaled_request.h"
#include "service/quote.h"
#include "service/reservation.h"
#include "service/rule_restart.h"
#include "service/run_control.h"
#include "service/run_details.h"
#include "storage/identifier.h"
#include "storage/journal_lock.h"

namespace kavrin::service {

namespace {

using Kind = ServiceError::Kind;
using protocol::ServiceErrorCode;
using storage::JournalError;

bool is_api(const ServiceError& e, ServiceErrorCode code) { return e.kind == Kind::Api && e.code == code; }

// The analyses a resume takes up again: released, not debited, without
// refund, in the reply's order.
std::vector<std::string> resumable_refs(const protocol::RunDetails& details) {
  std::vector<std::string> refs;
  for (const protocol::RunAnalysis& a : details.analyses) {
    // All three conditions must hold: of a released analysis without debit or refund, a released
    // one already debited and one still reserved, only the first is listed. resume_run sends this
    // list and fetch_run_standing counts it, so the two agree on what can be resumed.
    if (a.state == protocol::CreditState::released && !a.debited && a.refund_state == protocol::RefundState::none) {
      refs.push_back(a.client_ref);
    }
  }
  return refs;
}

// check_run_scope; a halt it meets stops every later journaled call of the
// run before anything is sent.
Result<void, ServiceError> check_scope_with_halt(const ServiceRun& run) {
  auto checked = check_run_scope(run.client, run.journal.folder);
  if (!checked) record_halt_for(run.journal, checked.error());
  return checked;
}

Result<journal::RunMetadata, ServiceError> read_meta(const std::filesystem::path& folder) {
  return journal_result(journal::read_run_metadata(folder));
}

// The run's saved reservation body (operation key = creation key).
Result<journal::ReservationBody, ServiceError> read_reservation_body(const std::filesystem::path& folder,
                                                                     const std::string& creation_key) {
  auto saved = journal::read_saved_operation(folder, creation_key);
  if (!saved) return err(ServiceError::from_journal(saved.error()));
  // A failed read keeps its own kind, while a body that was read but does not parse is reported as
  // Damaged.
  auto body = journal::ReservationBody::deserialize(saved->request.body);
  if (!body) return err(ServiceError::from_journal(JournalError::Damaged));
  return std::move(body).value();
}

// Missing versions count as different from any target, so prepare_service_run restarts such a run
// when it has no link, and resume_run refuses it.
bool differs_from(const std::optional<records::Versions>& versions, const records::Versions& target) {
  return !versions || *versions != target;
}

// Restarts the current run towards `goal` and returns the child run: the
// restart's folder, then the current run's sources, scope, equipment pin
// and evidence bound in it (the evidence under the goal versions, also in
// the returned run's map). Each write accepts its own earlier write.
Result<ServiceRun, ServiceError> rule_restart_step(ServiceRun run, const std::filesystem::path& journal_dir,
                                                   const records::Versions& goal, platform::FileSystem& fs) {
  KAVRIN_TRY(check_scope_with_halt(run));
  // Only cloud-review versions can be a restart's goal. The test comes before
  // prepare_rule_restart, so a bad goal read from a link or a quote leaves no child folder behind.
  if (!evidence::is_cloud_review(goal)) return err(ServiceError::of(Kind::Malformed));
  journal::RunMetadata meta = KAVRIN_TRY(read_meta(run.journal.folder));
  journal::RunJournal child =
      KAVRIN_TRY(prepare_rule_restart(journal_dir, run.journal.folder, goal, journal::now_unix_seconds(), fs));

  KAVRIN_TRY(journal_result(journal::update_run_refs(child.folder, meta.sources, fs)));
  auto scope = KAVRIN_TRY(journal_result(journal::read_service_scope(run.journal.folder)));
  // By now the child folder exists and holds its sources. A failure here or below leaves it partly
  // filled, and a repeated call goes through the same writes again.
  if (!scope) return err(ServiceError::of(Kind::ScopeMismatch));
  KAVRIN_TRY(journal_result(journal::bind_service_scope(child.folder, *scope, fs)));
  KAVRIN_TRY(journal_result(journal::pin_run_equipment(child.folder, run.pin, fs)));

  std::vector<journal::EvidencePair> pairs;
  pairs.reserve(run.evidence.size());
  for (auto& [an, entry] : run.evidence) {
    // Each admission needs bound evidence here, unlike in open_saved_run, which passes over an
    // entry without a binding. The versions are changed in the run's own map before the pair is
    // copied, so the stored evidence and the returned run name the same goal.
    if (!entry.binding) return err(ServiceError::from_journal(JournalError::Mismatch));
    entry.binding->versions = goal;
    pairs.emplace_back(entry.client_ref, *entry.binding);
  }
  KAVRIN_TRY(journal_result(journal::store_run_evidence(child.folder, pairs, fs)));

  run.journal = std::move(child);
  return run;
}

bool same_equipment(const std::optional<equipment::EquipmentRef>& a,
                    const std::optional<equipment::EquipmentRef>& b) {
  // Two absent pins are equal, and one absent pin differs from any present one.
  if (!a || !b) return !a && !b;
  return a->origin == b->origin && a->version == b->version && a->digest == b->digest;
}

// The service refused to reserve the unreserved child `run` for its
// versions: after checking that child and parent agree, the parent's link
// is re-pointed to a new key with the target versions (unless it already
// names another run), and the parent becomes the current run. The refused
// child folder stays as it is, no longer reached from the chain.
Result<ServiceRun, ServiceError> fall_back_to_parent(ServiceRun run, const std::filesystem::path& journal_dir,
                                                     const records::Versions& target, platform::FileSystem& fs) {
  const journal::RunMetadata child = KAVRIN_TRY(read_meta(run.journal.folder));
  if (!child.restart_parent) return err(ServiceError::from_journal(JournalError::Mismatch));
  journal::RunJournal parent_journal = KAVRIN_TRY(journal_result(journal::open_run(journal_dir, *child.restart_parent)));
  const journal::RunMetadata parent = KAVRIN_TRY(read_meta(parent_journal.folder));
  const journal::ReservationBody body = KAVRIN_TRY(read_reservation_body(run.journal.folder, child.creation_key));
  auto child_scope = KAVRIN_TRY(journal_result(journal::read_service_scope(run.journal.folder)));
  auto parent_scope = KAVRIN_TRY(journal_result(journal::read_service_scope(parent_journal.folder)));

  // The child must still be unreserved and its parent reserved. Because parent.run_id is tested
  // first, a missing restart_from cannot match a missing run_id further on. The child's versions
  // are held against its own saved body and not against the parent's, since a restart is what
  // changes them.
  const bool agree = !child.run_id && parent.run_id && body.creation_key == child.creation_key && child.versions &&
                     *child.versions == body.versions && body.restart_from == parent.run_id &&
                     child.absolute_until == parent.absolute_until && child.sources == parent.sources &&
                     same_equipment(child.equipment, parent.equipment) &&
                     child.recovery_generation == parent.recovery_generation && child_scope == parent_scope;
  if (!agree) return err(ServiceError::from_journal(JournalError::Mismatch));

  {
    // Held from before the link is read until it is rewritten, so a
    // concurrent restart cannot write another key in between.
    auto lock = KAVRIN_TRY(journal_result(storage::lock_journal(parent_journal.folder)));
    const std::filesystem::path path = parent_journal.folder / journal::kRuleRestartLinkName;
    journal::RuleRestartLink link = KAVRIN_TRY(journal_result(journal::read_rule_restart_link_file(path)));
    if (link.format != 4 || !storage::is_valid_id(link.key, "idk_")) {
      return err(ServiceError::from_journal(JournalError::Mismatch));
    }
    // Only a link that still names the refused child is replaced. If it already carries another
    // key, another restart has re-pointed it, and that link is kept for the walk to follow.
    if (link.key == child.creation_key) {
      std::string key = KAVRIN_TRY(journal_result(storage::new_id("idk_")));
      KAVRIN_TRY(journal_result(journal::write_rule_restart_link(path, {4, target, std::move(key)}, fs)));
    }
  }
  run.journal = std::move(parent_journal);
  return run;
}

}  // namespace

Result<protocol::ReservedRun, ServiceError> sync_run(const ServiceRun& run, platform::FileSystem& fs) {
  auto reserved = reserve_run(run.client, run.journal, fs);
  // Success and every failure other than a refused restart go back unchanged; the rest only looks
  // for a more exact reason for the refusal.
  if (reserved.ok() || !is_api(reserved.error(), ServiceErrorCode::rule_restart_refused)) return reserved;
  const ServiceError refused = reserved.error();

  // Nothing below writes: the reservation stays saved and goes out again at
  // the next synchronisation.
  const journal::RunMetadata meta = KAVRIN_TRY(read_meta(run.journal.folder));
  if (!meta.restart_parent) return err(refused);
  const journal::ReservationBody body = KAVRIN_TRY(read_reservation_body(run.journal.folder, meta.creation_key));
  // The parent's identifier comes from the saved body, so the body must first be shown to belong
  // to this run: same creation key, same versions, and a well-formed run_ identifier to ask for.
  if (body.creation_key != meta.creation_key || !meta.versions || *meta.versions != body.versions ||
      !body.restart_from || !storage::is_valid_id(*body.restart_from, "run_")) {
    return err(ServiceError::from_journal(JournalError::Mismatch));
  }

  auto parent = fetch_run_details(run.client, *body.restart_from);
  if (!parent) {
    const ServiceError& e = parent.error();
    // These two concern the caller's credentials and not the parent, so they replace the refusal.
    // Any other failed fetch explains nothing, and the refusal stands.
    if (is_api(e, ServiceErrorCode::unauthorized) || is_api(e, ServiceErrorCode::token_revoked)) return err(e);
    return err(refused);
  }
  using protocol::RunState;
  if (parent->state == RunState::completed || parent->state == RunState::cancelled ||
      parent->state == RunState::expired) {
    return err(ServiceError::api(ServiceErrorCode::run_closed, 409, 0));
  }
  auto until = journal::parse_timestamp_seconds(parent->absolute_until);
  if (!until) return err(refused);
  // The end second itself counts as past: with an end of 1000, a clock at 1000 gives
  // deadline_exceeded, while at 999 the original refusal is returned.
  if (*until <= journal::now_unix_seconds()) return err(ServiceError::api(ServiceErrorCode::deadline_exceeded, 409, 0));
  return err(refused);
}

Result<ServiceRun, ServiceError> prepare_service_run(ServiceRun run, const std::filesystem::path& journal_dir,
                                                     records::Versions target, platform::FileSystem& fs) {
  KAVRIN_TRY(check_scope_with_halt(run));
  // (creation key, link key): a pair met twice means the chain loops.
  std::set<std::pair<std::string, std::optional<std::string>>> visited;
  for (;;) {
    journal::RunMetadata meta = KAVRIN_TRY(read_meta(run.journal.folder));
    // True for a restart child made for versions other than the target. Such a child is
    // synchronised even when it has a run_id, whereas a first run with old versions and a run_id
    // goes straight on to its link.
    const bool outdated_child = meta.restart_parent && differs_from(meta.versions, target);
    if (!meta.run_id || outdated_child) {
      auto synced = sync_run(run, fs);
      if (!synced) {
        // Falling back needs both conditions: a reserved child must not be abandoned, and a child
        // already on the target versions would gain nothing from a new link to the same versions.
        if (is_api(synced.error(), ServiceErrorCode::version_unsupported) && !meta.run_id && outdated_child) {
          run = KAVRIN_TRY(fall_back_to_parent(std::move(run), journal_dir, target, fs));
          continue;
        }
        return err(synced.error());
      }
      // The copy read at the top of the loop predates the reservation, so it may lack what
      // sync_run has just recorded.
      meta = KAVRIN_TRY(read_meta(run.journal.folder));
    }

    auto link = KAVRIN_TRY(journal_result(journal::load_rule_restart_link(run.journal.folder)));
    std::optional<std::string> link_key;
    if (link) link_key = link->key;
    // The link key is part of the pair because a fallback returns to a parent on purpose. Say run
    // A links by k1 to child B for v2 and the target is v3: (A, k1) is stored, B is refused, and
    // A's link becomes k2 with v3. (A, k2) is new, so the walk goes on; with the creation key
    // alone it would end as a loop.
    if (!visited.emplace(meta.creation_key, std::move(link_key)).second) {
      return err(ServiceError::from_journal(JournalError::Mismatch));
    }

    records::Versions goal;
    if (!link) {
      if (!differs_from(meta.versions, target)) return run;
      goal = target;
    } else {
      // An existing link decides the next step even if its versions are not the target, so a
      // restart begun earlier is completed before a further one is made.
      goal = link->versions;
    }
    run = KAVRIN_TRY(rule_restart_step(std::move(run), journal_dir, goal, fs));
    if (goal == target) return run;
  }
}

Result<ServiceRun, ServiceError> start_run(ServiceRun run, const std::filesystem::path& journal_dir,
                                           platform::FileSystem& fs) {
  KAVRIN_TRY(check_scope_with_halt(run));
  protocol::Quote quote = KAVRIN_TRY(request_quote(run.client, 1, evidence::cloud_review()));
  run = KAVRIN_TRY(prepare_service_run(std::move(run), journal_dir, std::move(quote.versions), fs));
  // The returned run may be one that was reserved long ago or a fresh child without a run_id, and
  // only its run.meta tells which.
  const journal::RunMetadata meta = KAVRIN_TRY(read_meta(run.journal.folder));
  if (meta.run_id) return run;
  KAVRIN_TRY(sync_run(run, fs));
  return run;
}

Result<void, ServiceError> resume_run(const ServiceRun& run, platform::FileSystem& fs) {
  KAVRIN_TRY(check_scope_with_halt(run));
  const journal::RunMetadata meta = KAVRIN_TRY(read_meta(run.journal.folder));
  if (!meta.run_id) return err(ServiceError::from_journal(JournalError::Mismatch));
  // The service's account first: only what it shows released now is
  // asked for, so a resume whose reply was lost is not asked for again.
  protocol::RunDetails details = KAVRIN_TRY(fetch_run_details(run.client, *meta.run_id));
  // Compared before anything is journaled, so a run that disagrees with the service leaves no
  // resume request in its folder.
  if (differs_from(meta.versions, details.versions)) return err(ServiceError::from_journal(JournalError::Mismatch));

  std::vector<std::string> released = resumable_refs(details);
  // The early return is needed, because prepare_resume_request refuses an empty list as Invalid
  // and a run with nothing to resume would then fail.
  if (released.empty()) return {};
  journal::SavedOperation saved = KAVRIN_TRY(prepare_resume_request(run.journal.folder, std::move(released), fs));
  // The request is saved by now and is passed on by its key alone; send_resume loads the body from
  // the folder.
  KAVRIN_TRY(send_resume(run.client, run.journal, saved.request.operation_key, fs));
  return {};
}

Result<RunStanding, ServiceError> fetch_run_standing(const ServiceClient& client,
                                                     const std::filesystem::path& run_folder) {
  const journal::RunMetadata meta = KAVRIN_TRY(read_meta(run_folder));
  if (!meta.run_id) return err(ServiceError::from_journal(JournalError::Mismatch));
  const protocol::RunDetails details = KAVRIN_TRY(fetch_run_details(client, *meta.run_id));
  return RunStanding{details.state, resumable_refs(details).size()};
}

}  // namespace kavrin::service
