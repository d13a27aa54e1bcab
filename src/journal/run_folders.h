// Creating, opening and listing the run folders of the journal folder
// ("request-journals"). A run folder is named by its creation key and comes
// into being whole: it is built under a staging name ".creating-<idk>" and
// moved into place, already holding run.meta and its saved reservation.
// A staging folder left by a crash is never listed, reused or removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/run_journal.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "records/versions.h"
#include "storage/journal_error.h"

namespace kavrin::journal {

inline constexpr std::string_view kStagingPrefix = ".creating-";
inline constexpr std::size_t kMaxRunClientRefs = 10'000;

// Opens a stored run: a key that is no idk_ identifier Invalid (the disk is
// not touched); no folder NotFound; a folder without run.meta, metadata of
// another key, a discovered run without its service facts, or a reserved
// run without its saved reservation: Damaged (or the read's own kind).
Result<RunJournal, JournalError> open_run(const std::filesystem::path& journal_dir, std::string_view creation_key);

// Creates a run folder with its saved reservation request; nothing is sent.
// Client references 0 or more than 10,000, repeated or not ref_, versions
// that are not well formed, or a creation key that is no idk_ identifier:
// Invalid. An existing target folder: Mismatch, nothing written. File
// failures: SaveFailed. The target never exists without its run.meta and
// reservation.
Result<RunJournal, JournalError> create_run(const std::filesystem::path& journal_dir,
                                            const std::vector<std::string>& client_refs,
                                            const records::Versions& versions, std::int64_t created_at,
                                            std::uint32_t recovery_generation, std::string_view creation_key,
                                            const std::optional<std::string>& restart_from,
                                            platform::FileSystem& fs = platform::real_file_system());

// The age from which a folder that never sent its reservation may be swept.
inline constexpr std::int64_t kUnreservedSweepAge = 600;

// Removes what runs left that never sent their reservation and that no
// live process holds: run folders whose run.meta (origin reservation) has
// no run identifier and no restart parent, whose evidence index was never
// written (a reservation is sent only after it) and that no other process
// claims (journal/run_claim.h), and staging folders (".creating-…") whose
// journal.lock no one holds; each at least `min_age` seconds old (by its
// creation time, a staging folder by its change time) at `now`. Nothing
// that was ever reserved, nor a folder that cannot be read as such, is
// touched; a removal that fails is left for the next sweep. Returns the
// names removed.
std::vector<std::string> sweep_unreserved_runs(const std::filesystem::path& journal_dir, std::int64_t now,
                                               std::int64_t min_age = kUnreservedSweepAge);

struct RunListEntry {
  std::string creation_key;
  std::optional<std::string> run_id;
  std::int64_t created_at = 0;  // 0 when the run could not be opened
  friend bool operator==(const RunListEntry&, const RunListEntry&) = default;
};

// Every run folder, broken ones included: newest first by created_at, equal
// times by creation key in ascending byte order. A missing journal folder
// is the empty list; a folder that cannot be listed SaveFailed.
Result<std::vector<RunListEntry>, JournalError> list_runs(const std::filesystem::path& journal_dir);

}  // namespace kavrin::journal
