#include "journal/evidence_refs.h"

#include <string_view>
#include <system_error>

#include "platform/utf8.h"
#include "storage/identifier.h"

namespace kavrin::journal {

using storage::JournalError;

Result<std::set<std::string>, JournalError> list_evidence_refs(const std::filesystem::path& run_folder) {
  constexpr std::string_view kPrefix = "evidence-";
  std::set<std::string> committed;
  std::set<std::string> with_file;
  std::error_code ec;
  std::filesystem::directory_iterator it(run_folder, ec);
  if (ec) return err(JournalError::SaveFailed);
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return err(JournalError::SaveFailed);
    const std::string name = it->path().filename().string();
    if (!platform::is_valid_utf8(name) || !std::string_view(name).starts_with(kPrefix)) continue;
    std::string_view rest = std::string_view(name).substr(kPrefix.size());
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
    if (!storage::is_valid_id(rest, "ref_")) return err(JournalError::Damaged);
    into->emplace(rest);
  }
  if (ec) return err(JournalError::SaveFailed);
  for (const std::string& ref : with_file) {
    if (!committed.contains(ref)) return err(JournalError::Damaged);
  }
  return committed;
}

}  // namespace kavrin::journal
