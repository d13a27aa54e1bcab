// Saving and finding the sessions of a data set. All saved work lies in the
// per-user folder: "sessions" holds the protected session files, named
// "<dd-mm-yyyy>-<data-set key>.json", and "audit-history" the plain history
// of each data set. When no per-user folder can be determined nothing is
// saved, and nothing is ever written under a shared temporary folder.
//
// A save runs on the thread that asks for it; listing, archiving, removal and
// trimming take no lock of their own (each history update and each protected
// write takes its file's lock), so a concurrent lookup may see the folder
// between steps but never a half-written file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "equipment/catalog_bundle.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "sessions/dataset_key.h"
#include "sessions/saved_session.h"
#include "storage/locked_json_file.h"

namespace kavrin::sessions {

// At most this many session files are kept after a save, the new one
// included (files whose archiving fails or whose name gives no key stay
// beyond it).
inline constexpr std::size_t kKeptSessionFiles = 20;

// The subfolder of "sessions" where sessions written under a replaced
// protection key are moved (subfolders are neither listed nor swept).
inline constexpr std::string_view kReplacedKeyFolder = "replaced-key";

// "sessions" in the per-user folder; none when there is no per-user folder.
// Creates nothing.
std::optional<std::filesystem::path> sessions_dir();
// "audit-history" in the per-user folder, else StoreUnavailable. Creates
// nothing.
Result<std::filesystem::path, storage::AuditHistoryError> audit_history_dir();

// The current local date, "%d-%m-%Y".
std::string session_date_text();
// The current local date and time, "%d/%m/%Y %H:%M".
std::string saved_at_text();

// "<session_date_text>-<key text>.json".
std::string session_file_name(std::uint64_t key);

// The entries of `folder` whose name (invalid UTF-8 repaired) ends with "-",
// the key text and ".json", in the folder's listing order. An unreadable
// folder or entry contributes nothing.
std::vector<std::filesystem::path> list_session_files(const std::filesystem::path& folder, std::uint64_t key);

// The data-set key named by a session file name: the hexadecimal number
// between its last "-" and ".json" (either case, optional "+"); none when
// the name gives none.
std::optional<std::uint64_t> key_of_session_file_name(const std::filesystem::path& name);

// What a save is given. `pin` is the run's catalogue (none: the session
// carries no `equipment`).
struct SaveRequest {
  const SourceMap& sources;
  SessionContent content;
  const equipment::CatalogPin* pin = nullptr;
};

// The save, in this order: nothing at all without results or sources;
// move the older files of the data set that were written under a replaced
// protection key and do not read into kReplacedKeyFolder ("session <path>
// was written under the replaced protection key; moved to <path>");
// archive every other older file of the data set (the first failure prints
// "audit archive failed for <path> (<error>); keeping session" and stops);
// record the new session ("audit archive failed for new session (<error>);
// session not saved"); write the protected file (a sessions folder that is
// a link or another user's, or a failure, prints "session save failed
// (<path>): <error>"; the record stays); remove the superseded files; trim
// the folder to kKeptSessionFiles, archiving what it removes. Returns the
// written file, or none when nothing was written (the reason, if any,
// printed on `err`).
std::optional<std::filesystem::path> write_session(const std::filesystem::path& sessions_folder,
                                                   const std::filesystem::path& audit_folder,
                                                   const SaveRequest& request, std::ostream& err,
                                                   platform::FileSystem& fs = platform::real_file_system());

// write_session into the per-user folders. Without a per-user folder it
// prints "audit history unavailable (<StoreUnavailable text>); session not
// saved" and returns none.
std::optional<std::filesystem::path> save_session(const SaveRequest& request, std::ostream& err,
                                                  platform::FileSystem& fs = platform::real_file_system());

// The current session of the data set in `sessions_folder`: today's file of
// its key, else the first file of the key in listing order; none when there
// is none or it does not read (no other file is tried). A session that
// records another key, or (written before keys were recorded) names other
// tables, is another set's and reads as none. Ticks that point outside the
// results or their suggestions are dropped.
std::optional<SavedSession> load_session_from(const std::filesystem::path& sessions_folder,
                                              const SourceMap& sources);
// load_session_from the per-user sessions folder.
std::optional<SavedSession> load_current_session(const SourceMap& sources);

// Why no session was found: none of the set's, one that does not read, or
// one that was written under a protection key since replaced (it cannot
// be read, however sound it is).
enum class SessionLookupFailure : std::uint8_t { None, Unreadable, OldKey };
// load_session_from, telling why when there is no session.
Result<SavedSession, SessionLookupFailure> find_session_in(const std::filesystem::path& sessions_folder,
                                                           const SourceMap& sources);
// find_session_in the per-user sessions folder.
Result<SavedSession, SessionLookupFailure> find_current_session(const SourceMap& sources);

}  // namespace kavrin::sessions
