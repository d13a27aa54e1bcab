// The saved pass-request index of a run folder: for every pass slot that
// the request journal holds, which saved request a run continues, and which
// slots must not be continued automatically. The journal exists so that an
// interrupted run goes on without a second charge: a slot found here is
// never given a second pass request.
//
// Also the set of slots that hold any saved request (taken when a saved run
// is continued) and the guard on the outbound texts of a correction.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "journal/saved_request.h"
#include "platform/result.h"
#include "records/record.h"
#include "service/service_error.h"

namespace kavrin::analysis {

// One pass slot of a run. Ordered by the analysis id's bytes (a prefix
// first), then the kind name's bytes, then the index.
struct SlotKey {
  std::string analysis_id;
  std::string slot_kind;  // "base", "correction" or "auxiliary"
  std::uint32_t slot_index = 0;

  friend auto operator<=>(const SlotKey&, const SlotKey&) = default;
  friend bool operator==(const SlotKey&, const SlotKey&) = default;
};

// What the build keeps of one readable saved operation that names a valid
// slot, keyed by its operation key.
struct SavedSlotEntry {
  SlotKey slot;
  std::optional<std::string> next_key;  // its next_recovery
  bool has_result = false;

  friend bool operator==(const SavedSlotEntry&, const SavedSlotEntry&) = default;
};

using SavedSlotEntries = std::map<std::string, SavedSlotEntry, std::less<>>;

struct SavedSlotIndex {
  // The operation key of the saved request to continue, per slot.
  std::map<SlotKey, std::string> resume_keys;
  // Slots whose saved requests need an explicit recovery review: more than
  // one pass request, or any explicit recovery request.
  std::set<SlotKey> review_slots;
  // At least one saved request file could not be read.
  bool saw_unreadable = false;

  friend bool operator==(const SavedSlotIndex&, const SavedSlotIndex&) = default;
};

// The slot a saved request names, when it names a valid one: an analysis
// id, a kind name spelt exactly (no case folding) and an index below the
// kind's limit (5, 3, 1). None otherwise.
std::optional<SlotKey> slot_of(const journal::SavedRequest& request);

// Builds the index of a run folder. Fails only when the saved requests
// cannot be listed (Journal, the listing's kind unchanged); a file that
// cannot be read is left out and sets `saw_unreadable`. Reads only.
Result<SavedSlotIndex, service::ServiceError> index_saved_slot_requests(const std::filesystem::path& run_folder);

// True when the entry of `key`, or one of the next two reached through
// next_key links, has a stored result. A result further down the chain is
// not seen.
bool chain_has_result(const SavedSlotEntries& entries, std::string_view key);

// The slots of every readable saved operation of the folder, whatever its
// kind; unreadable files are skipped silently. Fails like the index.
Result<std::set<SlotKey>, service::ServiceError> list_journaled_slots(const std::filesystem::path& run_folder);

// Checks the texts a correction request sends out, joined by single line
// feeds, with the admission's outbound guard. None when they may be sent,
// otherwise "egress guard: <the guard's message>". Never rewrites a text.
std::optional<std::string> guard_request_texts(const records::Record& admission,
                                               const std::vector<std::string>& texts);

}  // namespace kavrin::analysis
