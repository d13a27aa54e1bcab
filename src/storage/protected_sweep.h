// The start-up sweep of the per-user folder: it protects the files that an
// older version left plain in the folders "sessions" and "unzipped",
// removes the temporary files of protected writes that a dead process left
// there, and tightens loose modes of the program's own folders and files.
//
// A problem is named with the file at fault. Only a per-user folder that is
// not the user's own (a link, not a folder, another user's) stops the
// program; a stray entry inside stops nothing but its own protection, and a
// folder of the program that is unusable stops only what needs it (see
// check_own_folder, which its writers ask before they use it).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kavrin::storage {

// The most directory entries one sweep examines; the folder where it runs
// out is left for the next start.
inline constexpr std::size_t kSweepEntryBudget = 100'000;

struct LocalFileProblem {
  enum class Kind : std::uint8_t {
    NoFolder,        // no per-user folder can be determined (`path` is empty)
    Link,            // a symbolic link
    NotFolder,       // something else where a folder of the program must be
    NotRegular,      // a FIFO, device or socket where a file must be
    ForeignOwner,    // another user's (`owner`)
    TooLarge,        // an older plain file over its folder's limit (`limit`)
    Unprotectable,   // the system's error `code`; 0: the protection itself failed
    TooManyEntries,  // the sweep's entry budget ran out in this folder
  };
  Kind kind = Kind::NoFolder;
  std::filesystem::path path;
  int code = 0;
  uid_t owner = 0;
  std::uint64_t limit = 0;
  // `path` is a folder of the program's own (the per-user folder, the key's
  // folder, "sessions", "unzipped"), not an entry found in one.
  bool own_folder = false;
  friend bool operator==(const LocalFileProblem&, const LocalFileProblem&) = default;
};

// The problem named with its file and what to do, in English for standard
// error ("<path> is a symbolic link; move it out of the folder") and in
// Thai for the window.
std::string local_file_problem_text(const LocalFileProblem& problem);
std::string local_file_problem_thai(const LocalFileProblem& problem);

struct SweepReport {
  // The per-user folder itself cannot be used: nothing of the program may
  // use it, and the program stops.
  std::optional<LocalFileProblem> refused;
  // Folders and files left as they are, in the order found.
  std::vector<LocalFileProblem> left;
  std::size_t protected_files = 0;     // older plain files rewritten protected
  std::size_t removed_temporaries = 0; // dead writers' temporary files
  std::size_t tightened = 0;           // modes made 0700 (folders) or 0600 (files)
};

// Whether `folder`, a folder of the program's own, may be used: none when it
// is a folder of this user's or does not exist yet (it will be made 0700);
// else a Link, NotFolder or ForeignOwner problem, or Unprotectable with the
// system's error when it cannot be examined.
std::optional<LocalFileProblem> check_own_folder(const std::filesystem::path& folder);

// check_own_folder, then a folder of this user's that others may reach is
// made 0700 (a failure to change it is ignored).
std::optional<LocalFileProblem> check_and_tighten_own_folder(const std::filesystem::path& folder);

// The sweep of the per-user folder (platform::user_data_dir), in this order:
// the folder itself is checked (check_own_folder; a problem is `refused`
// and ends the sweep) and its mode tightened; then "unzipped" (every level)
// and "sessions" (its subfolders ignored): each folder is checked (a
// problem is left and the folder skipped) and tightened; in it, links,
// other users' files, FIFOs, devices and sockets are left alone and named,
// temporary files of protected writes (".idk_<id>.clinical.tmp") are
// removed under the folder's lock, files are tightened to 0600, and an
// untagged file is rewritten protected under the folder's lock, keeping
// its last-write time (one that cannot be is named; a failure of the
// protection itself ends the sweep). The folders of the rest of the
// per-user folder are tightened to 0700 as well. Missing folders are
// skipped. Modes of entries of other users, and on a read-only file system,
// stay as they are.
SweepReport sweep_local_files(std::size_t entry_budget = kSweepEntryBudget);

// The number of saved files under `root` (a per-user folder) that were
// written protected: the tagged files of "sessions" and "unzipped" and the
// files of "request-journals" (every level), lock and temporary files left
// out.
// Counts at most `entry_budget` entries.
std::size_t count_protected_files(const std::filesystem::path& root,
                                  std::size_t entry_budget = kSweepEntryBudget);

}  // namespace kavrin::storage
