// Which client references belong to a run: those its saved reservation
// lists, narrowed by the analysis identifiers and source bindings that
// run.meta records later.
#pragma once

#include <filesystem>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "journal/run_metadata.h"
#include "platform/result.h"
#include "records/versions.h"
#include "storage/journal_error.h"

namespace kavrin::journal {

using ClientRefSet = std::set<std::string>;

// The client references of the run's saved reservation (operation key =
// creation key). Its read failure is returned; a request of another kind or
// a body without one readable "client_refs" list: Damaged; a list that is
// empty, longer than 10,000, invalid or repeated: Mismatch. Takes no lock.
Result<ClientRefSet, JournalError> load_reservation_refs(const std::filesystem::path& run_folder,
                                                         std::string_view creation_key);

// The same, shared, and kept in memory while the reservation's file stays
// the same (journal/record_cache.h).
Result<std::shared_ptr<const ClientRefSet>, JournalError> load_reservation_refs_shared(
    const std::filesystem::path& run_folder, std::string_view creation_key);

// Success when `client_ref` belongs to the run whose run.meta `meta` the
// caller read (under the run's lock, or kept while its file is unchanged),
// for evidence bound under `versions` with schema text `schema`; otherwise
// Mismatch (or the failure of load_reservation_refs). `cache` holds the
// reservation's references between the calls of one pass over one run
// folder; it starts empty and is filled by the first call that needs it.
// Takes no lock.
Result<void, JournalError> check_run_client_ref(const std::filesystem::path& run_folder, std::string_view client_ref,
                                                const records::Versions& versions, std::string_view schema,
                                                const IndexedRunMetadata& meta,
                                                std::shared_ptr<const ClientRefSet>& cache);

}  // namespace kavrin::journal
