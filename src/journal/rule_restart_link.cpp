/*
 * Reads and writes the restart link as compact JSON. Only load_rule_restart_link takes the run's
 * lock and tests format and key; a caller of the plain read has to test both itself.
 */
#include "journal/rule_restart_link.h"

#include <sys/stat.h>

#include "json/codec.h"
#include "storage/identifier.h"
#include "storage/journal_file.h"
#include "storage/journal_lock.h"

namespace kavrin::journal {

Result<RuleRestartLink, JournalError> read_rule_restart_link_file(const std::filesystem::path& path) {
  return storage::read_journal_json_record<RuleRestartLink>(path);
}

Result<void, JournalError> write_rule_restart_link(const std::filesystem::path& path, const RuleRestartLink& link,
                                                   platform::FileSystem& fs) {
  return storage::write_journal_file(path, json::to_compact(link), fs);
}

Result<std::optional<RuleRestartLink>, JournalError> load_rule_restart_link(const std::filesystem::path& run_folder) {
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  const std::filesystem::path path = run_folder / kRuleRestartLinkName;
  struct stat st;
  // Any failure of stat counts as no link, not just a missing file. Once stat has succeeded, a
  // failing read is returned as an error.
  if (::stat(path.c_str(), &st) != 0) return std::optional<RuleRestartLink>();
  RuleRestartLink link = KAVRIN_TRY(read_rule_restart_link_file(path));
  if (link.format != 4 || !storage::is_valid_id(link.key, "idk_")) return err(JournalError::Mismatch);
  return std::optional<RuleRestartLink>(std::move(link));
}

}  // namespace kavrin::journal
