/*
 * Reads the saved operations of a run folder and works out, slot by slot, which one a continued
 * run picks up. The index is built in two passes: the first sorts the readable operations into
 * per-slot lists and a map by key, the second chooses once the map is complete, because following
 * a chain needs entries that may be listed later. Listing the occupied slots uses the same slot
 * check, while the guard on outbound texts stands apart from the journal.
 */
#include "analysis/saved_slot_index.h"

#include <utility>

#include "evidence/outbound_guard.h"
#include "journal/saved_operations.h"
#include "protocol/service_enums.h"

namespace kavrin::analysis {

namespace {

// A chain is a pass and at most two recoveries after it.
constexpr int kMaxChainLinks = 2;

struct SlotLists {
  std::vector<std::string> passes;      // pass requests that continue nothing
  std::vector<std::string> recoveries;  // explicit recoveries (no recovery_of)
};

// The one key of `keys` for which `has` holds, if exactly one.
template <class Pred>
std::optional<std::string> only_one(const std::vector<std::string>& keys, Pred has) {
  // Empty both when nothing matches and when a second match turns up, so a caller cannot tell the
  // two apart.
  std::optional<std::string> found;
  for (const std::string& key : keys) {
    if (!has(key)) continue;
    if (found) return std::nullopt;
    found = key;
  }
  return found;
}

}  // namespace

std::optional<SlotKey> slot_of(const journal::SavedRequest& request) {
  if (!request.analysis_id || !request.slot_kind || !request.slot_index) return std::nullopt;
  for (std::size_t k = 0; k < protocol::kSlotKindNames.size(); ++k) {
    if (*request.slot_kind != protocol::kSlotKindNames[k]) continue;
    // The position in kSlotKindNames is cast to the enum, so the names must stay in the order of
    // SlotKind. With a limit of 5, index 4 is accepted and 5 is not.
    if (*request.slot_index >= protocol::slot_index_limit(static_cast<protocol::SlotKind>(k))) return std::nullopt;
    return SlotKey{*request.analysis_id, *request.slot_kind, *request.slot_index};
  }
  return std::nullopt;
}

bool chain_has_result(const SavedSlotEntries& entries, std::string_view key) {
  std::string_view current = key;
  // The bound allows three lookups, the key itself and two links, and also ends a chain that loops
  // back on itself.
  for (int link = 0; link <= kMaxChainLinks; ++link) {
    auto it = entries.find(current);
    if (it == entries.end()) return false;
    if (it->second.has_result) return true;
    if (!it->second.next_key) return false;
    current = *it->second.next_key;
  }
  return false;
}

Result<SavedSlotIndex, service::ServiceError> index_saved_slot_requests(const std::filesystem::path& run_folder) {
  auto keys = journal::list_saved_requests(run_folder);
  if (!keys) return err(service::ServiceError::from_journal(keys.error()));

  SavedSlotIndex index;
  SavedSlotEntries entries;
  std::map<SlotKey, SlotLists> lists;  // in key order: the distinct slots
  for (const std::string& key : *keys) {
    auto op = journal::read_saved_operation(run_folder, key);
    if (!op) {
      index.saw_unreadable = true;
      continue;
    }
    auto slot = slot_of(op->request);
    if (!slot) continue;
    // Must come before the entry is emplaced below, which moves the slot away.
    SlotLists& slot_lists = lists[*slot];
    // An operation that continues another is no starting point for a resume, so it joins neither
    // list; it is still entered in the map for chains to reach.
    if (!op->recovery_of) {
      if (op->request.kind == journal::OperationKind::Pass) slot_lists.passes.push_back(key);
      if (op->request.kind == journal::OperationKind::Recovery) slot_lists.recoveries.push_back(key);
    }
    entries.emplace(key, SavedSlotEntry{std::move(*slot), op->next_recovery, op->result.has_value()});
  }

  for (const auto& [slot, slot_lists] : lists) {
    const auto& passes = slot_lists.passes;
    std::optional<std::string> choice;
    // A lone pass is chosen whether or not it has a result.
    if (passes.size() == 1) {
      choice = passes.front();
    } else if (passes.size() > 1) {
      index.review_slots.insert(slot);
      // With passes P1 and P2, P2 is chosen if only its chain holds a result; if both or neither
      // do, there is no choice.
      choice = only_one(passes, [&](const std::string& k) { return chain_has_result(entries, k); });
    }
    if (!slot_lists.recoveries.empty()) {
      index.review_slots.insert(slot);
      // A pass whose chain has a result wins over explicit recoveries. Otherwise a single recovery
      // with a result replaces the choice; with two such recoveries the earlier choice, if there
      // was one, stands.
      if (!(choice && chain_has_result(entries, *choice))) {
        // An explicit recovery's own record only: its chain is not followed.
        auto with_result =
            only_one(slot_lists.recoveries, [&](const std::string& k) { return entries.at(k).has_result; });
        if (with_result) choice = std::move(with_result);
      }
    }
    // A slot without a choice gets no resume key, though it may be in review_slots.
    if (choice) index.resume_keys.emplace(slot, std::move(*choice));
  }
  return index;
}

Result<std::set<SlotKey>, service::ServiceError> list_journaled_slots(const std::filesystem::path& run_folder) {
  auto keys = journal::list_saved_requests(run_folder);
  if (!keys) return err(service::ServiceError::from_journal(keys.error()));
  std::set<SlotKey> slots;
  for (const std::string& key : *keys) {
    auto op = journal::read_saved_operation(run_folder, key);
    if (!op) continue;
    // Neither the kind nor recovery_of is looked at, so a slot that holds only a recovery counts
    // too.
    if (auto slot = slot_of(op->request)) slots.insert(std::move(*slot));
  }
  return slots;
}

std::optional<std::string> guard_request_texts(const records::Record& admission,
                                               const std::vector<std::string>& texts) {
  // The guard sees one text, so a refusal does not tell which entry caused it. Empty entries keep
  // their separators: "a", "" and "b" become "a", a blank line and "b".
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += texts[i];
  }
  auto refusal = evidence::guard_outbound_text(admission, joined);
  if (!refusal) return std::nullopt;
  return "egress guard: " + *refusal;
}

}  // namespace kavrin::analysis
