// The first step of both front ends, before the claim data is read: the
// per-user folder and the key's folder must be the user's own, the
// protection key is checked against the key the saved files were written
// under, and the sweep protects older plain files, removes dead writers'
// temporary files and tightens loose modes (storage::sweep_local_files).
// Everything it finds is named with the file at fault and what to do.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavrin::app {

// One finding, in English (standard error) and in Thai (the window).
struct LocalStorageNote {
  std::string english;
  std::string thai;
};

struct LocalStorageCheck {
  // Nothing of the program may run on this per-user folder: the headless
  // run prints it and ends with 2; the window shows it instead of a ready
  // grouper.
  std::optional<LocalStorageNote> refusal;
  // Said, and the program goes on: the parts that need what is named stop
  // on their own.
  std::vector<LocalStorageNote> notes;
};

// "the protection key was replaced; <n> saved file(s) written under the old
// key cannot be read".
LocalStorageNote key_replaced_note(std::size_t unreadable);

// The check, in this order: the key's folder, the per-user folder, the key
// (a missing key is made again only when nothing is protected under the
// old one, or after the note that says so; a key that is not the one the
// saved files record is said as replaced), then the sweep.
LocalStorageCheck check_local_storage();

}  // namespace kavrin::app
