/*
 * Finds the references with committed evidence from the file names in a run folder, without
 * opening the files. A commitment lacking its evidence file is still returned, while an evidence
 * file lacking its commitment makes the folder Damaged.
 */
#include "journal/evidence_refs.h"

#include <dirent.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/utf8.h"
#include "storage/identifier.h"

namespace kavrin::journal {

using storage::JournalError;

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

Result<std::set<std::string>, JournalError> list_evidence_refs(const std::filesystem::path& run_folder) {
  constexpr std::string_view kPrefix = "evidence-";
  std::set<std::string> committed;
  std::set<std::string> with_file;
  // Plain readdir: every new pass request lists the run folder, which holds
  // a file per saved request besides the evidence.
  std::unique_ptr<DIR, DirCloser> dir(::opendir(run_folder.c_str()));
  if (!dir) return err(JournalError::SaveFailed);
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return err(JournalError::SaveFailed);
      break;
    }
    const std::string_view name(entry->d_name);
    if (!name.starts_with(kPrefix) || !platform::is_valid_utf8(name)) continue;
    std::string_view rest = name.substr(kPrefix.size());
    std::set<std::string>* into = nullptr;
    if (rest.size() >= 7 && rest.ends_with(".commit")) {
      rest.remove_suffix(7);
      into = &committed;
    } else if (rest.size() >= 5 && rest.ends_with(".json")) {
      rest.remove_suffix(5);
      into = &with_file;
    } else {
      continue;
    }
    // A name with a known suffix but a malformed reference fails the whole listing, whereas other
    // suffixes were skipped above.
    if (!storage::is_valid_id(rest, "ref_")) return err(JournalError::Damaged);
    into->emplace(rest);
  }
  // Compared only after the full listing, because readdir promises no order between the two files.
  for (const std::string& ref : with_file) {
    if (!committed.contains(ref)) return err(JournalError::Damaged);
  }
  return committed;
}

}  // namespace kavrin::journal
