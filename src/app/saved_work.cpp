/*
 * Looks up earlier work for a set of source files and packs the answer into one report. The saved
 * session is looked for first; then, outside mock mode, the sources are fingerprinted and the
 * protected marker files named after that fingerprint are scanned for the newest run. Marker
 * failures travel up as text and end in the report's error field, so a session that was already
 * found is still reported. The task wrapper turns exceptions into a report as well, then sends it
 * and asks for a repaint.
 */
#include "app/saved_work.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <fmt/format.h>
#include <system_error>

#include "json/codec.h"
#include "platform/unique_fd.h"
#include "sessions/session_store.h"
#include "storage/dpapi_transform.h"
#include "storage/identifier.h"
#include "storage/interrupted_marker.h"
#include "storage/journal_dir.h"
#include "storage/journal_error.h"
#include "storage/journal_file_format.h"
#include "ingest/source_fingerprint.h"

namespace kavrin::app {
namespace {

using storage::JournalError;

std::string journal_text(JournalError e) { return std::string(storage::journal_error_text(e)); }

// Reads at most kMaxMarkerBytes + 1 bytes of the file; none when it cannot
// be opened or read. Links and non-regular files are refused.
std::optional<std::string> read_marker_bytes(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and O_NONBLOCK
  // keeps it from waiting for a writer on a FIFO.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  platform::UniqueFd owned(fd);
  // The extra byte lets the caller tell a file of exactly 16,384 bytes from a larger one without
  // reading the rest.
  std::string bytes(kMaxMarkerBytes + 1, '\0');
  std::size_t filled = 0;
  // A read may return fewer bytes than asked for, so this goes on until end of file or a full
  // buffer; an interrupted read is simply retried.
  while (filled < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

struct Kept {
  std::int64_t started_at = 0;
  std::string creation_key;
};

// The newest valid marker of the data set, none when there is none, or the
// detail of the first error.
Result<std::optional<Kept>, std::string> scan_markers(const std::filesystem::path& folder,
                                                      const std::string& fingerprint) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    // A folder that does not exist means no interrupted run; any other failure to open it is an
    // error, so it is not mistaken for having none.
    if (ec == std::errc::no_such_file_or_directory) return std::optional<Kept>{};
    return Err{journal_text(JournalError::SaveFailed)};
  }
  const std::string prefix = fingerprint + "-";
  std::optional<Kept> kept;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return Err{journal_text(JournalError::SaveFailed)};
    const std::string name = it->path().filename().string();
    // Files of other sets are skipped. The length test keeps the subtraction below from wrapping:
    // with prefix "abc-", the name "abc-idk_1.bin" has 13 characters and leaves 13 - 4 - 4 = 5 for
    // the id, "idk_1".
    if (!name.starts_with(prefix) || !name.ends_with(".bin") || name.size() - prefix.size() < 4) continue;
    const std::string id = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    // From here on the file claims to belong to this set, so a bad one fails the whole scan
    // instead of being passed over in favour of an older marker.
    if (!storage::is_valid_id(id, "idk_")) return Err{journal_text(JournalError::Damaged)};
    auto bytes = read_marker_bytes(it->path());
    if (!bytes) return Err{journal_text(JournalError::SaveFailed)};
    if (bytes->size() > kMaxMarkerBytes) return Err{journal_text(JournalError::Damaged)};
    auto plain = storage::dpapi_transform(*bytes, storage::ProtectDirection::Unprotect,
                                          storage::kJournalProtectionCap);
    if (!plain) return Err{journal_text(plain.error())};
    auto marker = json::from_text<Interrupted>(*plain);
    // The key inside must equal the id in the file name, so a marker renamed to another id is
    // rejected.
    if (!marker || !storage::is_valid_id(marker->creation_key, "idk_") || marker->started_at <= 0 ||
        marker->creation_key != id) {
      return Err{journal_text(JournalError::Damaged)};
    }
    // Directory order is unspecified, so equal start times are settled by the greater key, which
    // makes the choice repeatable.
    if (!kept || marker->started_at > kept->started_at ||
        (marker->started_at == kept->started_at && marker->creation_key > kept->creation_key)) {
      kept = Kept{marker->started_at, marker->creation_key};
    }
  }
  // A failed step ends the listing as the end iterator does.
  if (ec) return Err{journal_text(JournalError::SaveFailed)};
  return kept;
}

}  // namespace

std::string local_time_text(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return std::string(kUnknownTimeText);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%d/%m/%Y %H:%M", &local);
  // strftime returns 0 when the text does not fit, and the buffer must not be read then.
  if (n == 0) return std::string(kUnknownTimeText);
  return std::string(buffer, n);
}

SavedWorkReport find_saved_work(const SourceMap& sources, std::uint64_t generation, bool mock) {
  SavedWorkReport report;
  report.generation = generation;
  if (auto session = sessions::find_current_session(sources)) {
    report.saved_at = session->saved_at;
    report.has_saved_session = true;
  } else if (session.error() == sessions::SessionLookupFailure::OldKey) {
    // Not the same as a damaged session: the key was replaced.
    report.error = std::string(kOldKeySessionText);
  }
  // Mock mode stops before any fingerprinting or marker reading.
  if (mock) return report;

  // The lambda gives both steps one result, so a failure of either gets the same lead text below.
  auto detail = [&]() -> Result<std::optional<std::pair<std::int64_t, std::string>>, std::string> {
    auto fingerprint = ingest::fingerprint_source_files(sources);
    if (!fingerprint) return Err{fingerprint.error()};
    return newest_interrupted_run(*fingerprint);
  }();
  if (!detail) {
    report.error = fmt::format("{}: {}", kLookupFailedText, detail.error());
  } else if (*detail) {
    report.interrupted = std::pair{local_time_text((*detail)->first), (*detail)->second};
  }
  return report;
}

Result<std::optional<std::pair<std::int64_t, std::string>>, std::string> newest_interrupted_run(
    const std::string& fingerprint) {
  auto journals = storage::request_journals_dir();
  if (!journals) return Err{journal_text(JournalError::StoreUnavailable)};
  const std::filesystem::path folder = *journals / "interrupted";
  // The fingerprint becomes part of the file names to match, so it is checked before the scan.
  if (!storage::check_dataset_key(fingerprint)) return Err{journal_text(JournalError::Invalid)};
  auto kept = scan_markers(folder, fingerprint);
  if (!kept) return Err{std::move(kept.error())};
  // An empty optional inside a successful result means no marker was found; a failure to read is
  // the error side.
  if (!*kept) return std::optional<std::pair<std::int64_t, std::string>>{};
  return std::optional(std::pair{(*kept)->started_at, std::move((*kept)->creation_key)});
}

void find_saved_work_task(analysis::Sender<SavedWorkReport> tx, Repaint repaint, SourceMap sources,
                          std::uint64_t generation, bool mock, SavedWorkLookup lookup) {
  SavedWorkReport report;
  try {
    report = lookup(sources, generation, mock);
  } catch (...) {
    report = SavedWorkReport{};
    // The generation is set again because the fresh report has lost it.
    report.generation = generation;
    report.error = std::string(kLookupFailedText);
  }
  tx.send(std::move(report));
  // The repaint follows the send, so the report is already in the channel when the new frame is
  // requested.
  request_repaint(repaint);
}

}  // namespace kavrin::app
