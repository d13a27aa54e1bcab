/*
 * Keeps one reply per body digest in a file of the run folder and hands it back when the same
 * digest is read. Storing takes the journal lock, looks for an earlier reply through the read
 * function, which takes no lock itself, and writes only when there is none.
 */
#include "journal/finalize_store.h"

#include <string>

#include "journal/record_file.h"
#include "storage/journal_lock.h"

namespace kavrin::journal {

namespace {

bool is_digest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::filesystem::path finalize_path(const std::filesystem::path& run_folder, std::string_view body_sha256) {
  return run_folder / ("finalize-" + std::string(body_sha256) + ".result");
}

}  // namespace

Result<std::optional<std::string>, JournalError> read_finalize_result(const std::filesystem::path& run_folder,
                                                                      std::string_view body_sha256) {
  // Checked before the digest becomes part of a file name, so no separator or dot can reach the
  // path.
  if (!is_digest(body_sha256)) return err(JournalError::Invalid);
  auto stored = read_record_file<StoredFinalize>(finalize_path(run_folder, body_sha256), 4);
  if (!stored) {
    if (stored.error() == JournalError::NotFound) return std::optional<std::string>();
    return err(stored.error());
  }
  // The digest inside must match the name: a file copied to another digest's name is Damaged.
  if (stored->body_sha256 != body_sha256 || stored->reply.empty() || stored->reply.size() > kMaxStoredFinalize) {
    return err(JournalError::Damaged);
  }
  return std::optional<std::string>(std::move(stored->reply));
}

Result<void, JournalError> store_finalize_result(const std::filesystem::path& run_folder,
                                                 std::string_view body_sha256, std::string_view reply,
                                                 platform::FileSystem& fs) {
  if (!is_digest(body_sha256) || reply.empty() || reply.size() > kMaxStoredFinalize) return err(JournalError::Invalid);
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  // The first reply stays: a repeat succeeds without comparing its text, and a Damaged file
  // returns its error instead of being overwritten.
  if (KAVRIN_TRY(read_finalize_result(run_folder, body_sha256))) return {};
  return write_record_file(finalize_path(run_folder, body_sha256),
                           StoredFinalize{4, std::string(body_sha256), std::string(reply)}, fs);
}

}  // namespace kavrin::journal
