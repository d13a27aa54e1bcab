// ZIP import into the protected unzip cache. An archive is unpacked into a
// folder of its own, "zip_" + the archive's SHA-256, under the per-user
// folder's "unzipped" cache; every unpacked file and the manifest
// ".complete" (written last) are stored protected for the current user. A
// folder whose manifest proves it whole and unchanged is reused without
// unpacking. All imports of all processes of the user are serialised by the
// lock of the cache root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/result.h"

namespace kavrin::ingest {

// First line of the manifest.
inline constexpr std::string_view kUnzipManifestHeader = "kavrin-unzipped-v1";
inline constexpr std::string_view kUnzipManifestName = ".complete";
inline constexpr std::uint64_t kUnzipManifestLimit = 10'240'000;
inline constexpr std::string_view kUnzipFolderPrefix = "zip_";

struct ZipImport {
  // The archive's cache folder.
  std::filesystem::path folder;
  // True when a complete folder was reused and nothing was written.
  bool reused = false;
};

// The unzip cache root: "unzipped" in the per-user folder; none when the
// per-user folder cannot be named.
std::optional<std::filesystem::path> unzip_cache_root();

// Unpacks `archive` into the cache under the per-user folder (or reuses
// it). `max_file` and `max_set` are the set's per-file and per-set limits.
// Result: the archive's cache folder, or one of the Thai messages of the
// archive rules.
Result<std::filesystem::path, std::string> import_zip(const std::filesystem::path& archive,
                                                      std::uint64_t max_file,
                                                      std::uint64_t max_set);

// import_zip with the cache root given (tests, tools), telling whether the
// folder was reused. Unpacked files and the manifest are written through `fs`.
Result<ZipImport, std::string> import_zip_into(
    const std::filesystem::path& cache_root, const std::filesystem::path& archive,
    std::uint64_t max_file, std::uint64_t max_set,
    platform::FileSystem& fs = platform::real_file_system());

// True when the manifest of the archive folder `folder` is readable and
// every file it lists is present, within the limits and unchanged.
bool check_unzip_manifest(const std::filesystem::path& folder, std::uint64_t max_file,
                          std::uint64_t max_set);

// The components of a safe relative form of a stored entry name, split at
// "/" and "\" with "." parts dropped and ".." parts resolved; none for a
// rooted name, a drive or share prefix, a NUL byte, a ".." that climbs above
// the start, an empty result, or a part that is not a valid Windows file
// name (a reserved device name such as CON or COM1 with or without an
// extension, a control character, or one of < > : " | ? *).
std::optional<std::vector<std::string>> safe_entry_name(std::string_view stored);

// True when any component of `path` (a relative path as joined from a safe
// name) is refused by is_reserved_cache_name; a root component counts as
// "\" and is refused.
bool path_has_bad_component(const std::filesystem::path& path);

// True for a name the cache cannot hold: ".clinical.lock" in any ASCII case
// with any trailing dots and blanks, or a text holding one of ? * : " < > \ |.
bool is_reserved_cache_name(std::string_view name);

// None for 0; else "รายการที่ข้อมูลเกินกำหนดและไม่ได้นำเข้า <count> ราย".
std::optional<std::string> skipped_records_notice(std::uint64_t count);

}  // namespace kavrin::ingest
