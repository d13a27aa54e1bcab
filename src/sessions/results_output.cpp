#include "sessions/results_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string_view>

#include <fmt/format.h>

#include "platform/durable_file.h"
#include "platform/unique_fd.h"

namespace kavrin::sessions {

namespace {

// Writes `text` into the stream at `path` (a device or FIFO that exists).
std::optional<std::string> write_into_stream(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  platform::UniqueFd file(fd);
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

}  // namespace

std::optional<std::string> write_results_file(platform::FileSystem& fs, const std::string& path,
                                              std::string_view document) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return write_into_stream(path, document);
  }
  // A link names the file to replace: the new file goes beside that one
  // and takes its place, and the link stays as the user made it.
  std::filesystem::path target(path);
  if (struct stat link; ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(target, ec);
    if (!ec) target = std::move(resolved);
  }
  auto written = platform::write_file_durably(fs, target, document);
  if (written) return std::nullopt;
  const platform::FsError& e = written.error();
  if (e.kind == platform::FsError::Kind::System) return std::string(std::strerror(e.code));
  return e.to_string();
}

std::string print_results_pretty(const std::vector<records::AnalysisResult>& results) {
  return records::write_results_pretty(results);
}

std::uint64_t count_complete(const std::vector<records::AnalysisResult>& results) {
  std::uint64_t n = 0;
  for (const auto& r : results) {
    if (!r.grouper_failed && r.data_rejected.empty() && r.llm_failed_passes == 0) ++n;
  }
  return n;
}

int output_results(const std::vector<records::AnalysisResult>& results, const ResultsOutput& options,
                   std::ostream& out, std::ostream& err, platform::FileSystem& fs) {
  // Built whole first: nothing is written anywhere until the text exists.
  std::string document = print_results_pretty(results);
  if (options.out_path) {
    if (auto failure = write_results_file(fs, *options.out_path, document)) {
      err << fmt::format("writing {}: {}\n", *options.out_path, *failure);
      err.flush();
      return kExitFailed;
    }
  }
  out << document << '\n';
  out.flush();
  std::uint64_t complete = count_complete(results);
  err << fmt::format("complete: {}/{}\n", complete, options.admissions);
  err.flush();
  return complete < options.admissions || options.partial ? kExitIncomplete : kExitComplete;
}

}  // namespace kavrin::sessions
