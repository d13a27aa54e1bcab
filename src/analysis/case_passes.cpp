#include "analysis/case_passes.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "analysis/internal/pass_texts.h"
#include "analysis/pass_jobs.h"
#include "journal/recovery_chain.h"
#include "journal/saved_operations.h"
#include "service/finalize.h"
#include "service/pass_request.h"

namespace kavrin::analysis {

namespace {

using service::ServiceError;

using internal::kind_of;

PassError journal_failure(storage::JournalError e) { return PassError::from_service(ServiceError::from_journal(e)); }

// The stop checks made before anything new is journaled: a recorded halt
// stops the whole run, a raised cancel flag this request.
std::optional<PassError> stopped(const RemoteEngine& engine) {
  if (auto halt = engine.journal.halt ? engine.journal.halt->get() : std::nullopt) {
    engine.cancel->store(true);
    return PassError::from_service(service::error_from_halt(*halt));
  }
  if (engine.cancel->load()) return PassError::of(PassError::Kind::Cancelled);
  return std::nullopt;
}

// The key the slot goes on with, and whether its saved requests need review.
struct SlotChoice {
  std::string operation_key;
  bool ambiguous = false;
};

// What the slot-index lock decides about a slot: continue a saved key, or
// journal a new pass (then `choice` is empty).
struct SlotLookup {
  std::optional<SlotChoice> choice;
};

// Under the slot-index lock: the index built once, then the slot's saved
// key, the ambiguity refusal and the stop checks.
Result<SlotLookup, PassError> look_up_slot(const RemoteEngine& engine, std::optional<SavedSlotIndex>& index,
                                           const SlotKey& slot) {
  if (!index) {
    auto built = index_saved_slot_requests(engine.journal.folder);
    if (!built) return err(PassError::from_service(built.error()));
    index = std::move(built).value();
  }
  const bool ambiguous = index->review_slots.contains(slot) || index->saw_unreadable;
  if (auto it = index->resume_keys.find(slot); it != index->resume_keys.end()) {
    return SlotLookup{SlotChoice{it->second, ambiguous}};
  }
  if (ambiguous) return err(PassError::of(PassError::Kind::AmbiguousSlot));
  if (auto stop = stopped(engine)) return err(std::move(*stop));
  return SlotLookup{};
}

// The slot's saved key, or a new pass request journaled and indexed. The
// read-only check of the new request (the run's whole committed evidence
// store) runs between two holds of the slot-index lock, so that workers
// check in parallel; the second hold looks the slot up again (another
// worker may have journaled it meanwhile) and journals only when it is
// still free, so a slot never gets two pass requests.
Result<SlotChoice, PassError> choose_slot(const RemoteEngine& engine, const SlotKey& slot, std::uint32_t slot_index,
                                          bool is_correction, const protocol::PassPayload& payload) {
  // Bookkeeping that cannot be kept (memory) refuses the slot rather than
  // risk journaling it twice.
  const auto refused = [] { return err(PassError::of(PassError::Kind::BookkeepingUnavailable)); };
  try {
    auto first = engine.slot_index.with(
        [&](std::optional<SavedSlotIndex>& index) { return look_up_slot(engine, index, slot); });
    if (!first) return err(std::move(first).error());
    if (first->choice) return std::move(*first->choice);
  } catch (...) {
    return refused();
  }

  std::optional<service::CheckedPass> checked;
  try {
    auto check = service::check_pass_request(engine.journal.folder, slot.analysis_id, slot_index,
                                             kind_of(is_correction), payload);
    if (!check) {
      auto noted = service::note_pass_outcome(engine.journal, engine.cancel, err(std::move(check).error()));
      return err(PassError::from_service(noted.error()));
    }
    checked.emplace(std::move(check).value());
  } catch (...) {
    return refused();
  }

  return engine.slot_index.with([&](std::optional<SavedSlotIndex>& index) -> Result<SlotChoice, PassError> {
    try {
      auto again = look_up_slot(engine, index, slot);
      if (!again) return err(std::move(again).error());
      if (again->choice) return std::move(*again->choice);
      auto saved = service::note_pass_outcome(
          engine.journal, engine.cancel,
          service::journal_checked_pass(engine.journal.folder, slot.analysis_id, slot_index, kind_of(is_correction),
                                        payload, *checked));
      if (!saved) return err(PassError::from_service(saved.error()));
      index->resume_keys.emplace(slot, saved->operation_key);
      return SlotChoice{saved->operation_key, false};
    } catch (...) {
      return refused();
    }
  });
}

bool recovery_wanted(const RemoteEngine& engine, std::string_view an, const SlotKey& slot, std::uint32_t slot_index,
                     bool is_correction) {
  const PassKey key = pass_key(an, slot_index, is_correction);
  struct Seen {
    PassStatus status;
    std::optional<std::uint32_t> recoveries_remaining;
  };
  auto seen = engine.progress.read([&](const ProgressMap& entries) noexcept -> std::optional<Seen> {
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    return Seen{it->second.status, it->second.recoveries_remaining};
  });
  if (!seen || !*seen) return false;
  const Seen& s = **seen;
  bool status_allows = s.status == PassStatus::ResultUnavailable || s.status == PassStatus::RecoveryRequired;
  if (s.status == PassStatus::Failed && engine.continues_saved_run && engine.journaled_slots &&
      engine.journaled_slots->contains(slot)) {
    status_allows = true;
  }
  if (!status_allows || !s.recoveries_remaining || *s.recoveries_remaining == 0) return false;
  // One recovery decision per slot per engine.
  return engine.recovery_attempts.insert(key);
}

}  // namespace

Result<protocol::DownloadedResult, PassError> run_case_passes(const RemoteEngine& engine, std::string_view an,
                                                              std::uint32_t slot_index, bool is_correction,
                                                              const protocol::PassPayload& payload) {
  auto found = engine.cases.find(an);
  if (found == engine.cases.end()) return err(PassError::of(PassError::Kind::NotInRun));
  const SlotKey slot{found->second.analysis_id, std::string(protocol::spelling(kind_of(is_correction))), slot_index};

  auto choice = choose_slot(engine, slot, slot_index, is_correction, payload);
  if (!choice) {
    if (choice.error().kind == PassError::Kind::AmbiguousSlot) {
      record_pass_status(engine, an, slot_index, kind_of(is_correction), std::nullopt, PassStatus::Ambiguous);
    }
    return err(choice.error());
  }

  auto outcome = run_pass_job(engine, an, slot_index, kind_of(is_correction), choice->operation_key, choice->ambiguous);
  if (outcome || outcome.error().kind != PassError::Kind::NoUsableResult) return outcome;

  if (!engine.cases.contains(an)) return outcome;
  if (!recovery_wanted(engine, an, slot, slot_index, is_correction)) return outcome;

  auto last = journal::resolve_recovery_chain(engine.journal.folder, choice->operation_key);
  if (!last) return err(journal_failure(last.error()));
  if (last->recovery_of) {
    auto recovered = journal::read_saved_operation(engine.journal.folder, *last->recovery_of);
    if (!recovered) return err(journal_failure(recovered.error()));
    // Pass, first and second recovery: the chain is full.
    if (recovered->recovery_of) return outcome;
  }
  if (auto stop = stopped(engine)) return err(std::move(*stop));
  auto recovery = service::note_pass_outcome(
      engine.journal, engine.cancel,
      service::prepare_recovery_request(engine.journal.folder, last->request.operation_key));
  if (!recovery) return err(PassError::from_service(recovery.error()));
  return run_pass_job(engine, an, slot_index, kind_of(is_correction), recovery->operation_key, false);
}

}  // namespace kavrin::analysis
