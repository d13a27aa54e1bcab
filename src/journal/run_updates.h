// What the service settles for a run is added to run.meta under the run's
// lock, each value checked against what run.meta already holds: once
// recorded, a value can only be recorded again with the same content, which
// is what makes a re-sent request safe to record twice. A refused check
// writes nothing; a failed write leaves the previous run.meta.
//
// A run.meta goes from created (no run_id, no sources) to sources recorded
// (update_run_refs) and reserved (record_reserved_run), in either order;
// set_restart_parent is accepted in any state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "journal/run_metadata.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "records/versions.h"
#include "storage/journal_error.h"

namespace kavrin::journal {

// Records an accepted reservation: the run identifier, the analysis
// identifier of every client reference, the deadline and the versions.
// Before the lock: run_id no run_ identifier, or a pair that is not ref_ to
// anl_: Invalid. Then a deadline not after created_at: Invalid; evidence
// committed while run.meta had no versions, other versions, identifiers or
// deadline than recorded, or identifiers that do not cover the sources:
// Mismatch. The same reservation again rewrites run.meta unchanged. Takes
// the lock.
Result<void, JournalError> record_reserved_run(const std::filesystem::path& run_folder, std::string_view run_id,
                                               const StringMap& analysis_ids, std::int64_t absolute_until,
                                               records::Versions versions,
                                               platform::FileSystem& fs = platform::real_file_system());

// Records the run's source bindings (AN -> client reference and digest).
// Before the lock: 0 or more than 10,000 entries, an AN outside 1 to 256
// bytes, a bad or repeated client reference, a digest that is not 64
// hexadecimal digits: Invalid. Then a discovered run, other sources than
// recorded, sources that do not match the analysis identifiers, or
// committed evidence outside the sources: Mismatch. Takes the lock.
Result<void, JournalError> update_run_refs(const std::filesystem::path& run_folder, SourceMap sources,
                                           platform::FileSystem& fs = platform::real_file_system());

// Marks the run as the rule restart of `parent_key` with the parent's
// deadline. A parent key that is no idk_ identifier or is the run's own, a
// deadline not after created_at, or another parent or deadline than
// recorded: Mismatch. Takes the lock.
Result<void, JournalError> set_restart_parent(const std::filesystem::path& run_folder, std::string_view parent_key,
                                              std::int64_t deadline,
                                              platform::FileSystem& fs = platform::real_file_system());

}  // namespace kavrin::journal
