/*
 * Opens the engine of one run and keeps the bookkeeping that its worker threads share.
 * open_remote_engine compares the run folder with the prepared cases and fills an engine only when
 * they agree. From then on the pass helpers keep one entry per slot in the progress table, while a
 * PassKeySet holds the slots closed with the run. Both make their new nodes or sets before taking
 * the lock. passes_settled weighs the table and the set together to tell whether the run is
 * finished; after a lost write the table yields nothing, which the helpers turn into absent facts
 * or "not settled".
 */
#include "analysis/remote_engine.h"

#include <array>
#include <new>

#include "analysis/internal/pass_texts.h"
#include "evidence/version_tuples.h"
#include "journal/case_evidence.h"
#include "journal/run_metadata.h"

namespace kavrin::analysis {

namespace {

// Indexed by the number of the PassStatus, so the order must follow the enum: Halted is 7 and
// finds the eighth name. A new status needs its name at the matching place, and the lookup relies
// on a value from 0 to 8.
constexpr std::array<std::string_view, 9> kPassStatusNames = {
    "ResultStored", "Open", "Failed", "ResultUnavailable", "RecoveryRequired",
    "Refused",      "Cancelled", "Halted", "Ambiguous"};

using internal::kind_of;

// The statuses whose finality depends on the recoveries left: passes_settled accepts them only at
// a count of 0.
bool needs_recovery(PassStatus s) {
  return s == PassStatus::Failed || s == PassStatus::ResultUnavailable || s == PassStatus::RecoveryRequired;
}

}  // namespace

std::string_view pass_status_name(PassStatus status) {
  return kPassStatusNames[static_cast<std::size_t>(status)];
}

// Spells the kind with the same protocol function as PassProgress::key, since a lookup finds an
// entry only when both build equal keys.
PassKey pass_key(std::string_view an, std::uint32_t slot_index, bool is_correction) {
  return PassKey{std::string(an), std::string(protocol::spelling(kind_of(is_correction))), slot_index};
}

PassKey PassProgress::key() const {
  return PassKey{an, std::string(protocol::spelling(slot_kind)), slot_index};
}

void ProgressTable::upsert(PassProgress entry) const noexcept {
  // The node is made before the lock is taken: an allocation failure loses
  // this write (and says so) instead of throwing under the lock.
  ProgressMap::node_type node;
  try {
    ProgressMap staging;
    // Taken before the entry is moved into the map, because the key is built from the entry's own
    // members.
    PassKey key = entry.key();
    staging.emplace(std::move(key), std::move(entry));
    // Extracting hands over the allocated map node itself, so inserting it into entries_ later
    // only links it in and needs no memory.
    node = staging.extract(staging.begin());
  } catch (...) {
    mark_lost();
    return;
  }
  std::lock_guard lock(mu_);
  auto it = entries_.find(node.key());
  if (it != entries_.end()) {
    // Moving an entry's strings and optionals does not allocate.
    it->second = std::move(node.mapped());
  } else {
    entries_.insert(std::move(node));
  }
}

// Nothing here lowers the flag again: once it is raised, read returns none without running its
// function.
void ProgressTable::mark_lost() const noexcept {
  std::lock_guard lock(mu_);
  lost_ = true;
}

bool PassKeySet::insert(const PassKey& key) const noexcept {
  // Copy-on-write: the new set is made without the lock and swapped in only
  // when nobody changed the set meanwhile.
  for (;;) {
    std::shared_ptr<const std::set<PassKey>> seen = snapshot();
    // Tested again in each round, because the thread that changed the set meanwhile may have added
    // this very key.
    if (seen->contains(key)) return false;
    std::shared_ptr<const std::set<PassKey>> next;
    try {
      auto grown = std::make_shared<std::set<PassKey>>(*seen);
      grown->insert(key);
      next = std::move(grown);
    } catch (...) {
      return false;
    }
    std::lock_guard lock(mu_);
    // Comparing pointers is enough: seen keeps the old set alive, so no newer set can have its
    // address. For the same reason, replacing keys_ below frees no set while the lock is held. On
    // a mismatch the copy is dropped and the next round starts from the newer set.
    if (keys_ != seen) continue;
    keys_ = std::move(next);
    return true;
  }
}

bool PassKeySet::contains(const PassKey& key) const noexcept { return snapshot()->contains(key); }

// Only the pointer is copied under the lock. A published set is not altered afterwards, so the
// caller may read it unlocked.
std::shared_ptr<const std::set<PassKey>> PassKeySet::snapshot() const noexcept {
  std::lock_guard lock(mu_);
  return keys_;
}

void upsert_pass_progress(const RemoteEngine& engine, PassProgress entry) { engine.progress.upsert(std::move(entry)); }

PassFacts lookup_pass_progress(const RemoteEngine& engine, std::string_view an, std::uint32_t slot_index,
                               bool is_correction) {
  // Built before the lock is taken, since its strings may allocate; the lambda then copies out
  // plain values only.
  const PassKey key = pass_key(an, slot_index, is_correction);
  auto facts = engine.progress.read([&](const ProgressMap& entries) noexcept {
    auto it = entries.find(key);
    if (it == entries.end()) return PassFacts{};
    return PassFacts{it->second.debited, it->second.recoveries_remaining};
  });
  return facts.value_or(PassFacts{});
}

void record_pass_status(const RemoteEngine& engine, std::string_view an, std::uint32_t slot_index,
                        protocol::SlotKind slot_kind, std::optional<std::string> operation_key, PassStatus status) {
  const PassFacts earlier = lookup_pass_progress(engine, an, slot_index, slot_kind == protocol::SlotKind::correction);
  upsert_pass_progress(engine, PassProgress{std::string(an), std::move(operation_key), earlier.recoveries_remaining,
                                            slot_index, slot_kind, earlier.debited, status});
}

void store_pass_progress(const RemoteEngine& engine, std::string_view an, std::uint32_t slot_index,
                         bool is_correction, std::string_view operation_key, PassStatus status,
                         std::uint32_t recoveries_remaining, std::optional<bool> debited) {
  // A reported count of 0 is stored as a present 0, which lets a failed pass count as final; an
  // absent count does not.
  upsert_pass_progress(engine, PassProgress{std::string(an), std::string(operation_key), recoveries_remaining,
                                            slot_index, kind_of(is_correction), debited, status});
}

std::optional<PassStatus> pass_status_of(const RemoteEngine& engine, const PassKey& key) {
  auto status = engine.progress.read([&](const ProgressMap& entries) noexcept -> std::optional<PassStatus> {
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    return it->second.status;
  });
  // Folds two levels of optional into one, so a slot without an entry and a table that lost a
  // write both give none.
  return status.value_or(std::nullopt);
}

// With one expected failure, base slot 0 stored and base slot 1 Failed with 0 recoveries left give
// true: the first loop skips slot 1, one base slot is unsettled as expected, and the last loop
// accepts it. Were the count of slot 1 absent or 1, the first loop would already answer false.
bool passes_settled(const ProgressMap& entries, const std::set<PassKey>& run_closed,
                    std::uint32_t expected_failures) noexcept {
  for (const auto& [key, e] : entries) {
    // An absent count does not equal 0, so a pass whose count was never read goes on to the tests
    // below.
    if (e.recoveries_remaining == 0u) continue;
    if (needs_recovery(e.status)) return false;
    if (e.status == PassStatus::Open && !e.recoveries_remaining) return false;
  }
  std::uint64_t base_unsettled = 0;
  for (const auto& [key, e] : entries) {
    if (e.slot_kind == protocol::SlotKind::base && e.status != PassStatus::ResultStored) ++base_unsettled;
  }
  if (base_unsettled != expected_failures) return false;
  if (expected_failures == 0) return true;
  for (const auto& [key, e] : entries) {
    if (e.status == PassStatus::ResultStored) continue;
    if (needs_recovery(e.status)) {
      if (e.recoveries_remaining != 0u) return false;
    } else if (e.status == PassStatus::Refused) {
      // A refusal is accepted as final only for a slot whose request was refused because the run
      // is closed.
      if (!run_closed.contains(key)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool all_passes_settled(const RemoteEngine& engine, std::uint32_t expected_failures) {
  // The set is taken first so that no two of the engine's locks are held
  // together; the rule then runs on the table in place, which allocates
  // nothing. A table that lost a write answers false: lost bookkeeping
  // never counts as settled.
  const std::shared_ptr<const std::set<PassKey>> closed = engine.run_closed_passes.snapshot();
  auto settled = engine.progress.read(
      [&](const ProgressMap& entries) noexcept { return passes_settled(entries, *closed, expected_failures); });
  return settled.value_or(false);
}

Result<std::shared_ptr<RemoteEngine>, PassError> open_remote_engine(service::PreparedRun prepared,
                                                                    std::shared_ptr<std::atomic<bool>> cancel,
                                                                    bool continues_saved_run) {
  using storage::JournalError;
  auto refuse = [](JournalError e) { return PassError::from_service(service::ServiceError::from_journal(e)); };
  // Refers into `prepared`, so it is for use only until the journal is moved into the engine
  // below.
  const std::filesystem::path& folder = prepared.journal.folder;

  auto meta = journal::read_run_metadata(folder);
  if (!meta) return err(refuse(meta.error()));
  // The equal counts matter together with the next loop: when each case is also found among the
  // sources, no source is left without a case.
  if (!meta->versions || meta->origin != journal::RunOrigin::Reservation || !meta->run_id ||
      !evidence::is_cloud_review(*meta->versions) || prepared.evidence.empty() ||
      prepared.evidence.size() != meta->sources.size()) {
    return err(refuse(JournalError::Mismatch));
  }
  for (const auto& [an, c] : prepared.evidence) {
    auto source = meta->sources.find(an);
    if (source == meta->sources.end() || source->second.client_ref != c.client_ref ||
        source->second.source_sha256 != c.admission_digest) {
      return err(refuse(JournalError::Mismatch));
    }
  }

  auto committed = journal::collect_run_evidence(folder, prepared.evidence);
  if (!committed) return err(refuse(committed.error()));
  std::map<std::string, RunCase, std::less<>> cases;
  for (auto& [an, c] : prepared.evidence) {
    auto stored = committed->find(c.client_ref);
    if (stored == committed->end() || !stored->second) return err(refuse(JournalError::Damaged));
    // The binding is compared while still whole; the emplace below moves it out of the prepared
    // case.
    if (!c.binding || *c.binding != *stored->second || !c.evidence_text.empty()) {
      return err(refuse(JournalError::Mismatch));
    }
    auto analysis_id = meta->analysis_ids.find(c.client_ref);
    if (analysis_id == meta->analysis_ids.end()) return err(refuse(JournalError::Mismatch));
    cases.emplace(an, RunCase{analysis_id->second, c.admission_digest, std::move(*c.binding)});
  }

  // Stays absent for a new run, which keeps that apart from a saved run with no journaled slots,
  // where the set is present but empty.
  std::optional<std::set<SlotKey>> journaled;
  if (continues_saved_run) {
    auto slots = list_journaled_slots(folder);
    if (!slots) return err(PassError::from_service(slots.error()));
    journaled = std::move(slots).value();
  }

  // A null flag is replaced by a fresh one, because note_pass_failure writes through this pointer.
  if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
  // Made after the last refusal. The members without a lock must all be set before the pointer is
  // returned and shared with other threads.
  auto engine = std::make_shared<RemoteEngine>(std::move(prepared.client));
  engine->journal = std::move(prepared.journal);
  engine->run_versions = std::move(*meta->versions);
  engine->cancel = std::move(cancel);
  engine->cases = std::move(cases);
  engine->journaled_slots = std::move(journaled);
  engine->continues_saved_run = continues_saved_run;
  return engine;
}

}  // namespace kavrin::analysis
