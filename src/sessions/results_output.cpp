#include "sessions/results_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/durable_file.h"
#include "platform/log_text.h"
#include "platform/plain_file.h"
#include "platform/standard_output.h"
#include "platform/unique_fd.h"

namespace kavrin::sessions {

namespace {

constexpr std::string_view kNotAFile = "not a regular file or /dev/null";

// Writes `text` into the null device at `path`. Opened without waiting and
// checked once open: a FIFO put in its place since it was looked at never
// holds the run up, and gets nothing.
std::optional<std::string> write_into_null_device(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string(errno == ENXIO ? kNotAFile : std::strerror(errno));
  platform::UniqueFd file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::string(std::strerror(errno));
  if (!platform::is_null_device(st)) return std::string(kNotAFile);
  while (!text.empty()) {
    ssize_t n = ::write(file.get(), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string(std::strerror(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // A failing close can report a write that never reached its end.
  if (::close(file.release()) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

std::string error_text(const platform::FsError& e) {
  if (e.kind == platform::FsError::Kind::System) return std::string(std::strerror(e.code));
  return e.to_string();
}

// A temporary file younger than this may be one whose writer has created
// it and not yet locked it.
constexpr std::int64_t kDeadTemporaryAge = 10;  // seconds

// Removes the temporary files of earlier results writes beside `target`
// that their writers left when they died: a live writer holds the lock of
// its temporary file from the moment after it made it until after its
// rename (write_results_file). Only this user's plain files of the exact
// name form, old enough and unlocked, are removed; anything else stays.
void remove_dead_temporaries(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  while (dirent* entry = ::readdir(dir.get())) {
    if (!platform::is_default_temp_name(target, entry->d_name)) continue;
    const std::filesystem::path path = folder / entry->d_name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        now - static_cast<std::int64_t>(st.st_mtim.tv_sec) < kDeadTemporaryAge)
      continue;
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened;
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
      continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live writer's
    (void)::unlink(path.c_str());
  }
}

}  // namespace

std::optional<std::string> write_results_file(platform::FileSystem& fs, const std::string& path,
                                              std::string_view document) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    if (!platform::is_null_device(st)) return std::string(kNotAFile);
    return write_into_null_device(path, document);
  }
  // A link names the file to replace: the new file goes beside that one
  // and takes its place, and the link stays as the user made it.
  std::filesystem::path target(path);
  if (struct stat link; ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(target, ec);
    if (!ec) target = std::move(resolved);
  }
  remove_dead_temporaries(target);
  // The temporary file is made here and locked at once, and the lock is
  // held through the rename: a later write's sweep never takes it for a
  // dead one's.
  auto temp = platform::default_temp_path(target);
  if (!temp) return error_text(temp.error());
  auto lock = fs.create_file(*temp, platform::CreateMode::Exclusive, 0600);
  if (!lock) return error_text(lock.error());
  (void)::flock(lock->get(), LOCK_EX | LOCK_NB);
  platform::DurableWriteOptions options;
  options.temp_path = *temp;
  options.temp_creation = platform::CreateMode::Truncate;
  auto written = platform::write_file_durably(fs, target, document, options);
  if (written) return std::nullopt;
  // Every failure before the rename removed the file already; one the
  // writer did not reach (its own opening) is removed here.
  (void)::unlink(temp->c_str());
  return error_text(written.error());
}

std::string print_results_pretty(const std::vector<records::AnalysisResult>& results) {
  return records::write_results_pretty(results);
}

bool is_complete(const records::AnalysisResult& result) {
  return !result.grouper_failed && result.data_rejected.empty() && result.llm_failed_passes == 0;
}

std::uint64_t count_complete(const std::vector<records::AnalysisResult>& results) {
  return static_cast<std::uint64_t>(std::count_if(results.begin(), results.end(), is_complete));
}

bool hand_out_results(std::string_view document, const std::optional<std::string>& out_path, std::ostream& out,
                      std::ostream& err, platform::FileSystem& fs) {
  if (out_path) {
    if (auto failure = write_results_file(fs, *out_path, document)) {
      platform::write_log_line(err, fmt::format("writing {}: {}", *out_path, *failure));
      return false;
    }
  }
  out << document << '\n';
  out.flush();
  // A document cut short or never written (no space, a closed stream, a
  // file-size limit, a reader that went away) is no success.
  if (!out) {
    platform::write_log_line(err, fmt::format("writing the results to standard output: {}",
                                              platform::stream_failure_text(out)));
    return false;
  }
  return true;
}

int report_completion(const std::vector<records::AnalysisResult>& results, const ResultsOutput& options,
                      std::ostream& err) {
  std::uint64_t complete = count_complete(results);
  platform::write_log_line(err, fmt::format("complete: {}/{}", complete, options.admissions));
  return complete < options.admissions || options.partial ? kExitIncomplete : kExitComplete;
}

int output_results(const std::vector<records::AnalysisResult>& results, const ResultsOutput& options,
                   std::ostream& out, std::ostream& err, platform::FileSystem& fs) {
  // Built whole first: nothing is written anywhere until the text exists.
  const std::string document = print_results_pretty(results);
  if (!hand_out_results(document, options.out_path, out, err, fs)) return kExitFailed;
  return report_completion(results, options, err);
}

}  // namespace kavrin::sessions
