#include "sessions/session_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <ostream>
#include <system_error>

#include "evidence/version_tuples.h"
#include "platform/durable_file.h"
#include "platform/log_text.h"
#include "platform/user_dirs.h"
#include "platform/utf8.h"
#include "records/versions.h"
#include "sessions/audit_history.h"
#include "sessions/saved_output_order.h"
#include "storage/protected_file.h"
#include "storage/protected_file_format.h"
#include "storage/protected_sweep.h"

namespace kavrin::sessions {

using storage::AuditHistoryError;

namespace {

std::string local_time_text(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// Best effort: a failed write to the error stream is ignored.
template <class... Args>
void report(std::ostream& err, fmt::format_string<Args...> format, Args&&... args) {
  platform::write_log_line(err, fmt::format(format, std::forward<Args>(args)...));
}

bool has_json_extension(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "json") == 0;
}

std::vector<SessionFileAge> list_by_age(const std::filesystem::path& folder, const std::filesystem::path& except) {
  std::vector<SessionFileAge> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& p = it->path();
    if (!has_json_extension(p.filename().native()) || p == except) continue;
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) continue;
    out.emplace_back(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, p);
  }
  return out;
}

void trim_sessions(const std::filesystem::path& folder, const std::filesystem::path& audit_folder,
                   const std::filesystem::path& target, platform::FileSystem& fs) {
  std::vector<SessionFileAge> files = list_by_age(folder, target);
  if (files.size() < kKeptSessionFiles) return;
  sort_session_files_by_age(files);
  const std::size_t excess = files.size() - (kKeptSessionFiles - 1);
  for (std::size_t i = 0; i < excess; ++i) {
    const std::filesystem::path& path = files[i].second;
    auto key = key_of_session_file_name(path.filename());
    if (!key) continue;
    if (archive_saved_session(audit_folder, path, *key, fs)) (void)fs.unlink(path);
  }
}

// Whether a session read from a file of `key` is that data set's: its
// recorded key is the key; a file written before keys were recorded must at
// least name the same tables, which the key covers. A file of another set
// copied over this set's is refused like a damaged one.
bool belongs_to(const SavedSession& session, std::uint64_t key, const SourceMap& sources) {
  if (session.dataset_key) return *session.dataset_key == dataset_key_text(key);
  return std::equal(session.source_files.begin(), session.source_files.end(), sources.begin(), sources.end(),
                    [](const auto& stored, const auto& loaded) { return stored.first == loaded.first; });
}

}  // namespace

std::optional<std::filesystem::path> sessions_dir() {
  auto base = platform::user_data_dir();
  if (!base) return std::nullopt;
  return *base / "sessions";
}

Result<std::filesystem::path, AuditHistoryError> audit_history_dir() {
  auto base = platform::user_data_dir();
  if (!base) return err(AuditHistoryError::StoreUnavailable);
  return *base / "audit-history";
}

std::string session_date_text() { return local_time_text("%d-%m-%Y"); }

std::string saved_at_text() { return local_time_text("%d/%m/%Y %H:%M"); }

std::string session_file_name(std::uint64_t key) {
  return session_date_text() + "-" + dataset_key_text(key) + ".json";
}

std::vector<std::filesystem::path> list_session_files(const std::filesystem::path& folder, std::uint64_t key) {
  std::string suffix = "-";
  suffix += dataset_key_text(key);
  suffix += ".json";
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (platform::display_path(it->path().filename()).ends_with(suffix)) out.push_back(it->path());
  }
  return out;
}

std::optional<std::uint64_t> key_of_session_file_name(const std::filesystem::path& name) {
  const std::string& text = name.native();
  if (!platform::is_valid_utf8(text) || text.size() < 5 || !text.ends_with(".json")) return std::nullopt;
  std::string_view rest(text.data(), text.size() - 5);
  std::size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view digits = rest.substr(dash + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t key = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), key, 16);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return key;
}

std::optional<std::filesystem::path> write_session(const std::filesystem::path& sessions_folder,
                                                   const std::filesystem::path& audit_folder,
                                                   const SaveRequest& request, std::ostream& err,
                                                   platform::FileSystem& fs) {
  const SessionContent& content = request.content;
  if (content.results.empty() || request.sources.empty()) return std::nullopt;

  SessionHeader header;
  const records::Versions stage_one = evidence::stage_one();
  header.analysis_rule_version = stage_one.rule;
  header.local_safeguard_version = stage_one.safeguard;
  // The paths are for people to read: a folder name that is not UTF-8 (a
  // Thai name in code page 874) is stored repaired. Nothing reads a path
  // back from a session; the file's name and the key come from the tables'
  // contents.
  for (const auto& [name, path] : request.sources) header.source_files.emplace(name, platform::display_path(path));
  header.saved_at = saved_at_text();
  if (request.pin) header.equipment = json::to_value(*request.pin);
  header.equipment_format = equipment::EquipmentFormat::pinned_v1;

  const std::uint64_t key = dataset_key_of(request.sources);
  const std::string key_text = dataset_key_text(key);
  header.dataset_key = key_text;
  const std::filesystem::path target = sessions_folder / session_file_name(key);

  // The records of the earlier sessions, then the new session's, go into
  // the history in one update: it is read, checked and written once per
  // save, with the outcome of archiving them one at a time. A session that
  // cannot be archived stops the save after the records before it.
  std::vector<std::filesystem::path> old = list_session_files(sessions_folder, key);
  // A session written under a protection key since replaced can never be
  // read, so never archived: it would stop every save of its set. It is
  // moved aside, bytes kept (with the old key back it reads again), and the
  // save goes on.
  std::erase_if(old, [&](const std::filesystem::path& path) {
    if (!storage::written_under_replaced_key(path) || storage::read_protected_file(path, storage::kSessionsLimit).ok())
      return false;
    const std::filesystem::path folder = sessions_folder / kReplacedKeyFolder;
    if (!platform::create_private_dirs(folder)) return false;
    // A file of the same name moved there earlier (the same set on the
    // same day, under two replaced keys) stays too.
    for (int n = 0; n < 100; ++n) {
      std::filesystem::path aside = folder / path.filename();
      if (n > 0) aside = folder / (path.stem().native() + "." + std::to_string(n) + path.extension().native());
      auto moved = platform::move_no_replace(fs, path, aside);
      if (!moved && moved.error().code == EEXIST) continue;
      if (!moved) return false;
      report(err, "session {} was written under the replaced protection key; moved to {}",
             platform::display_path(path), platform::display_path(aside));
      return true;
    }
    return false;
  });
  // The memory an earlier session was read into, kept for the new text.
  std::string spare;
  std::vector<records::AuditRecord> pending;
  pending.reserve(old.size() + 1);
  std::optional<AuditHistoryError> unreadable;
  for (const auto& path : old) {
    auto record = archived_record_of(path, key, &spare);
    if (!record) {
      unreadable = record.error();
      break;
    }
    pending.push_back(std::move(record).value());
  }
  if (!unreadable) pending.push_back(audit_record_of(key_text, header, content));
  if (auto appended = append_audit_records(audit_folder, pending, fs); !appended) {
    const AppendFailure& failure = appended.error();
    if (failure.at < old.size()) {
      report(err, "audit archive failed for {} ({}); keeping session", platform::display_path(old[failure.at]),
             failure.error);
    } else {
      report(err, "audit archive failed for new session ({}); session not saved", failure.error);
    }
    return std::nullopt;
  }
  if (unreadable) {
    report(err, "audit archive failed for {} ({}); keeping session", platform::display_path(old[pending.size()]),
           *unreadable);
    return std::nullopt;
  }
  pending = {};

  auto fail = [&](std::string_view why) {
    report(err, "session save failed ({}): {}", platform::display_path(target), why);
    return std::nullopt;
  };
  // A folder that is a link, or another user's, is not written through.
  if (auto bad = storage::check_own_folder(sessions_folder)) return fail(storage::local_file_problem_text(*bad));
  if (auto made = platform::create_private_dirs(sessions_folder); !made) return fail(made.error().to_string());
  auto text = write_session_text(header, content, std::move(spare));
  if (!text) return fail(text.error());
  {
    auto lock = storage::lock_protected_dir(target);
    if (!lock) return fail(lock.error().message());
    // The text is not needed afterwards: sealed where it lies.
    auto written = storage::write_protected_file_in_place(target, *text, storage::kSessionsLimit, std::nullopt, fs);
    if (!written) return fail(written.error().message());
  }

  for (const auto& path : old) {
    if (path != target) (void)fs.unlink(path);
  }
  trim_sessions(sessions_folder, audit_folder, target, fs);
  return target;
}

std::optional<std::filesystem::path> save_session(const SaveRequest& request, std::ostream& err,
                                                  platform::FileSystem& fs) {
  auto audit = audit_history_dir();
  auto sessions = sessions_dir();
  if (!audit || !sessions) {
    report(err, "audit history unavailable ({}); session not saved", AuditHistoryError::StoreUnavailable);
    return std::nullopt;
  }
  return write_session(*sessions, *audit, request, err, fs);
}

Result<SavedSession, SessionLookupFailure> find_session_in(const std::filesystem::path& sessions_folder,
                                                           const SourceMap& sources) {
  const std::uint64_t key = dataset_key_of(sources);
  std::filesystem::path chosen = sessions_folder / session_file_name(key);
  struct stat st;
  if (::stat(chosen.c_str(), &st) != 0) {
    auto listed = list_session_files(sessions_folder, key);
    if (listed.empty()) return err(SessionLookupFailure::None);
    chosen = listed.front();
  }
  auto content = storage::read_protected_file(chosen, storage::kSessionsLimit);
  if (!content) {
    if (content.error().kind == storage::ProtectedFileError::Kind::InvalidData &&
        storage::written_under_replaced_key(chosen))
      return err(SessionLookupFailure::OldKey);
    return err(SessionLookupFailure::Unreadable);
  }
  auto session = SavedSession::deserialize_consuming(std::move(content->bytes));
  if (!session || !belongs_to(*session, key, sources)) return err(SessionLookupFailure::Unreadable);
  drop_stray_ticks(*session);
  return std::move(session).value();
}

Result<SavedSession, SessionLookupFailure> find_current_session(const SourceMap& sources) {
  auto folder = sessions_dir();
  if (!folder) return err(SessionLookupFailure::None);
  return find_session_in(*folder, sources);
}

std::optional<SavedSession> load_session_from(const std::filesystem::path& sessions_folder,
                                              const SourceMap& sources) {
  auto found = find_session_in(sessions_folder, sources);
  if (!found) return std::nullopt;
  return std::move(found).value();
}

std::optional<SavedSession> load_current_session(const SourceMap& sources) {
  auto found = find_current_session(sources);
  if (!found) return std::nullopt;
  return std::move(found).value();
}

}  // namespace kavrin::sessions
