#include "exports/export_archive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "evidence/version_tuples.h"
#include "exports/claim_rewrite.h"
#include "exports/export_selection.h"
#include "exports/internal/private_file.h"
#include "exports/staging_folder.h"
#include "platform/file_system.h"
#include "platform/plain_file.h"
#include "platform/user_dirs.h"
#include "platform/utf8.h"
#include "storage/journal_error.h"

namespace kavrin::exports {
namespace {

using platform::display_path;

// A staged table or a file copied beside the archive is read under this
// cap: the set's whole size, far above any one table.
constexpr std::uint64_t kStagedFileLimit = 268'435'456;
constexpr std::uint64_t kMaxExportDirNumber = 9999;
// The fastest level libzip still marks as normal deflation (levels 1 and 2
// set the "fast" flag, which listings show as defF): on claim tables it
// deflates about 2.4 times as fast as zlib's default 6 for archives about
// a fifth larger. libzip's own default (9) costs far more for little gain.
constexpr zip_uint32_t kDeflateLevel = 3;
// 1980-01-01 00:00:00 as DOS date and time.
constexpr std::uint16_t kEntryDosDate = 0x0021;
constexpr std::uint16_t kEntryDosTime = 0;

std::string system_text(int code) { return std::error_code(code, std::generic_category()).message(); }

using FolderStep = FolderFiles (*)(std::filesystem::directory_iterator);

Result<std::vector<std::filesystem::path>, ExportError> list_staging(const std::filesystem::path& staging,
                                                                     FolderStep pick) {
  std::error_code ec;
  std::filesystem::directory_iterator listing(staging, ec);
  if (ec) return Err{ExportError::with_context(fmt::format("reading {}", display_path(staging)), ec.message())};
  std::vector<std::filesystem::path> paths = collect_paths(pick(std::move(listing)));
  sort_paths(paths);
  return paths;
}

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct SourceFreer {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};

ExportError zip_error_of(zip_error_t* error) { return ExportError::of(zip_error_strerror(error)); }

// The archive is built in memory and written by us, so that it is created
// 0600 like every other file of the export (libzip's own output file takes
// the umask's permissions).
Result<std::string, ExportError> archive_bytes(const std::vector<std::filesystem::path>& files) {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceFreer> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) {
    ExportError e = zip_error_of(&error);
    zip_error_fini(&error);
    return Err{e};
  }
  zip_source_keep(buffer.get());  // kept past zip_close to read the bytes back
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  if (!archive) {
    zip_source_free(buffer.get());  // drops the reference zip_open_from_source did not take
    ExportError e = zip_error_of(&error);
    zip_error_fini(&error);
    return Err{e};
  }
  zip_error_fini(&error);

  // libzip reads the entries' bytes only when the archive is closed.
  std::vector<std::string> contents;
  contents.reserve(files.size());
  for (const std::filesystem::path& path : files) {
    auto bytes = platform::read_plain_file(path, kStagedFileLimit, platform::FollowLinks::No);
    if (!bytes) return Err{ExportError::with_context(fmt::format("reading {}", display_path(path)), bytes.error())};
    contents.push_back(std::move(bytes).value());
    const std::string& data = contents.back();
    zip_source_t* source = zip_source_buffer(archive.get(), data.data(), data.size(), 0);
    if (!source) return Err{zip_error_of(zip_get_error(archive.get()))};
    const std::string name = display_path(path.filename());
    const zip_int64_t index = zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      zip_source_free(source);
      return Err{zip_error_of(zip_get_error(archive.get()))};
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), entry, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_dostime(archive.get(), entry, kEntryDosTime, kEntryDosDate, 0) != 0)
      return Err{zip_error_of(zip_get_error(archive.get()))};
  }
  if (zip_close(archive.get()) != 0) return Err{zip_error_of(zip_get_error(archive.get()))};
  archive.release();  // closed

  zip_stat_t stat;
  if (zip_source_open(buffer.get()) != 0) return Err{zip_error_of(zip_source_error(buffer.get()))};
  std::string out;
  if (zip_source_stat(buffer.get(), &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) out.reserve(stat.size);
  char chunk[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_source_read(buffer.get(), chunk, sizeof chunk);
    if (n < 0) {
      ExportError e = zip_error_of(zip_source_error(buffer.get()));
      zip_source_close(buffer.get());
      return Err{e};
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  zip_source_close(buffer.get());
  return out;
}

// Streams one file into a new file (0600) at `to`, synced.
Result<void, platform::FsError> copy_file_private(platform::FileSystem& fs, const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  platform::UniqueFd in = KAVRIN_TRY(platform::open_plain_file(from, platform::FollowLinks::No));
  platform::UniqueFd out = KAVRIN_TRY(fs.create_file(to, platform::CreateMode::Truncate, 0600));
  std::vector<char> chunk(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{platform::FsError::system(platform::FsOp::Read, errno)};
    if (n == 0) break;
    KAVRIN_TRY(fs.write_all(out.get(), std::string_view(chunk.data(), static_cast<std::size_t>(n))));
  }
  return fs.fsync(out.get());
}

bool export_name_taken(const platform::FsError& e) {
  // A folder in the way of a folder's move is EEXIST, or ENOTEMPTY where
  // the move would otherwise replace an empty one.
  return e.kind == platform::FsError::Kind::System && (e.code == EEXIST || e.code == ENOTEMPTY);
}

}  // namespace

bool results_use_cloud_review(std::span<const records::AnalysisResult> results) {
  for (const records::AnalysisResult& r : results) {
    if (!r.analysis_versions) {
      if (!r.suggestions.empty()) return false;
    } else if (!evidence::is_cloud_review(*r.analysis_versions)) {
      return false;
    }
  }
  return true;
}

ExportError unsupported_export_version_error() { return ExportError::of(std::string(kUnsupportedExportVersionText)); }

ExportError no_user_folder_error() {
  return ExportError::of(std::string(storage::journal_error_text(storage::JournalError::StoreUnavailable)));
}

std::string export_stamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return std::string(text, n);
}

std::optional<std::filesystem::path> staging_root() {
  const std::optional<std::filesystem::path> base = platform::user_data_dir();
  if (!base) return std::nullopt;
  return *base / "staging";
}

std::optional<std::filesystem::path> exports_root() {
  const std::optional<std::filesystem::path> base = platform::user_data_dir();
  if (!base) return std::nullopt;
  return *base / "exports";
}

Result<ExportOutcome, ExportError> export_results(const ExportInputs& inputs) {
  return export_results_stamped(inputs, export_stamp(std::time(nullptr)));
}

Result<ExportOutcome, ExportError> export_results_stamped(const ExportInputs& inputs, std::string_view stamp) {
  if (!inputs.mock && !results_use_cloud_review(inputs.results)) return Err{unsupported_export_version_error()};
  const std::optional<std::filesystem::path> root = staging_root();
  if (!root) return Err{no_user_folder_error()};
  // Copies of claim tables that killed exports left behind go first.
  remove_dead_staging(*root);
  // Removed when it goes out of scope, whatever the outcome; a failed
  // removal is not the export's failure (the next sweep takes the rest).
  const StagingFolder staging = KAVRIN_TRY(StagingFolder::create(*root, stamp));
  return rewrite_and_export(staging.path(), stamp, inputs);
}

Result<std::filesystem::path, ExportError> choose_export_dir(const std::filesystem::path& root,
                                                             std::string_view base) {
  if (auto made = platform::create_private_dirs(root); !made)
    return Err{ExportError::with_context(fmt::format("creating {}", display_path(root)), made.error())};
  for (std::uint64_t n = 0; n <= kMaxExportDirNumber; ++n) {
    const std::filesystem::path candidate = root / (n == 0 ? std::string(base) : fmt::format("{}_{}", base, n));
    // Created exclusively: a folder another export (or a killed one) holds
    // is never taken over.
    if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
    if (errno == EEXIST) continue;
    return Err{ExportError::with_context(fmt::format("creating {}", display_path(candidate)), system_text(errno))};
  }
  return Err{ExportError::of("no unused export directory is available")};
}

Result<void, ExportError> write_export_zip(const std::filesystem::path& staging, const std::filesystem::path& archive,
                                           platform::FileSystem& fs) {
  auto file = fs.create_file(archive, platform::CreateMode::Truncate, 0600);
  if (!file) return Err{ExportError::with_context(fmt::format("creating {}", display_path(archive)), file.error())};
  const std::vector<std::filesystem::path> tables = KAVRIN_TRY(list_staging(staging, &table_files_in));
  const std::string bytes = KAVRIN_TRY(archive_bytes(tables));
  auto written = fs.write_all(file->get(), bytes);
  if (written) written = fs.fsync(file->get());
  if (!written)
    return Err{ExportError::with_context(fmt::format("writing {}", display_path(archive)), written.error())};
  return {};
}

Result<void, ExportError> copy_beside_archive(const std::filesystem::path& staging,
                                              const std::filesystem::path& folder, platform::FileSystem& fs) {
  const std::vector<std::filesystem::path> others = KAVRIN_TRY(list_staging(staging, &other_files_in));
  for (const std::filesystem::path& path : others) {
    if (auto copied = copy_file_private(fs, path, folder / path.filename()); !copied)
      return Err{ExportError::with_context(fmt::format("copying {} beside the zip", display_path(path)),
                                           copied.error())};
  }
  return {};
}

Result<std::filesystem::path, ExportError> publish_export_dir(const std::filesystem::path& ready,
                                                              const std::filesystem::path& root,
                                                              std::string_view base, platform::FileSystem& fs) {
  if (auto made = platform::create_private_dirs(root); !made)
    return Err{ExportError::with_context(fmt::format("creating {}", display_path(root)), made.error())};
  for (std::uint64_t n = 0; n <= kMaxExportDirNumber; ++n) {
    const std::filesystem::path candidate = root / (n == 0 ? std::string(base) : fmt::format("{}_{}", base, n));
    // One move of the whole folder: under its final name the export is
    // complete, or absent.
    if (auto moved = fs.rename_no_replace(ready, candidate); !moved) {
      if (export_name_taken(moved.error())) continue;
      return Err{ExportError::with_context(fmt::format("creating {}", display_path(candidate)), moved.error())};
    }
    if (auto synced = fs.fsync_dir(root); !synced) {
      // Not known to be on disk: taken back, so the export fails with
      // nothing under its name rather than maybe losing the folder later.
      (void)fs.rename_no_replace(candidate, ready);
      return Err{ExportError::with_context(fmt::format("creating {}", display_path(candidate)), synced.error())};
    }
    return candidate;
  }
  return Err{ExportError::of("no unused export directory is available")};
}

}  // namespace kavrin::exports
