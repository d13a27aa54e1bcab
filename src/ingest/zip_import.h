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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/zip_meta.h"
#include "platform/file_lock.h"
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
  // The archive's own files in the folder (the manifest's entries), in
  // manifest order: all a reader of the folder may take from it.
  std::vector<std::filesystem::path> files;
  // The cache lock, still held when the import was asked to keep it
  // (ZipImportOptions::hold_lock): while it is held no other import, in this
  // or another process, can rebuild or remove the folder. Dropping the value
  // (or release()) lets them go on.
  platform::FileLock lock;
};

struct ZipImportOptions {
  // Entries the caller can still take: an archive whose central directory
  // lists more is refused (kMsgTooManyEntries) before anything is written or
  // locked. FileSet passes what is left of its walk budget.
  std::uint64_t max_entries = kMaxZipEntries;
  // Keep the cache lock in the result, for a caller that reads the folder
  // next. The lock is not re-entrant: a thread holding it must release it
  // before importing again.
  bool hold_lock = false;
  // Unpacked files and the manifest are written through this (null: the
  // real file system).
  platform::FileSystem* fs = nullptr;
  // Called once the archive has been hashed, before anything is unpacked
  // (tests use it to change the archive at that moment).
  std::function<void()> after_hash;
};

// The unzip cache root: "unzipped" in the per-user folder; none when the
// per-user folder cannot be named.
std::optional<std::filesystem::path> unzip_cache_root();

// Unpacks `archive` into the cache under the per-user folder (or reuses
// it). `max_file` and `max_set` are the set's per-file and per-set limits.
// Result: the archive's cache folder, or a message: one of the Thai
// messages of the archive rules, or not_regular_file_message for a folder,
// FIFO, device, socket or link in the archive's place.
//
// The folder is named by the digest of the archive's bytes, and those are
// the bytes unpacked: an archive that changes between hashing and the end
// of unpacking (size, times or digest) fails the import with
// kMsgZipUnreadable and leaves no folder. Entry names that are not UTF-8 are
// read as code page 874 (see safe_entry_name), so their folder reuses like
// any other.
Result<ZipImport, std::string> import_zip(const std::filesystem::path& archive, std::uint64_t max_file,
                                          std::uint64_t max_set, const ZipImportOptions& options = {});

// import_zip with the cache root given (tests, tools).
Result<ZipImport, std::string> import_zip_into(const std::filesystem::path& cache_root,
                                               const std::filesystem::path& archive,
                                               std::uint64_t max_file, std::uint64_t max_set,
                                               const ZipImportOptions& options = {});

// True when the manifest of the archive folder `folder` is readable and
// every file it lists is present, within the limits and unchanged.
bool check_unzip_manifest(const std::filesystem::path& folder, std::uint64_t max_file,
                          std::uint64_t max_set);

// The files the manifest of `folder` lists (joined to the folder), when
// check_unzip_manifest holds; none otherwise.
std::optional<std::vector<std::filesystem::path>> unzip_manifest_files(const std::filesystem::path& folder,
                                                                       std::uint64_t max_file, std::uint64_t max_set);

// The components of a safe relative form of a stored entry name, split at
// "/" and "\" with "." parts dropped and ".." parts resolved; none for a
// rooted name, a drive or share prefix, a NUL byte, a ".." that climbs above
// the start, an empty result, or a part that is not a valid Windows file
// name (a reserved device name such as CON or COM1 with or without an
// extension, a control character, or one of < > : " | ? *). A name that is
// not valid UTF-8 is read as code page 874, the code page of the zippers on
// Thai hospitals' computers, so every component is UTF-8 text and the
// manifest, which must be UTF-8, can list it.
std::optional<std::vector<std::string>> safe_entry_name(std::string_view stored);

// True when any component of `path` (a relative path as joined from a safe
// name) is refused by is_reserved_cache_name; a root component counts as
// "\" and is refused.
bool path_has_bad_component(const std::filesystem::path& path);

// True for a name the cache cannot hold: a name the cache uses itself
// (".clinical.lock", the manifest ".complete", or a temporary name ending in
// ".clinical.tmp"), in any ASCII case with any trailing dots and blanks; or
// a text holding one of ? * : " < > \ |.
bool is_reserved_cache_name(std::string_view name);

// None for 0; else "รายการที่ข้อมูลเกินกำหนดและไม่ได้นำเข้า <count> ราย".
std::optional<std::string> skipped_records_notice(std::uint64_t count);

}  // namespace kavrin::ingest
