// The local cache of catalogues received from the analysis service: one file
// per catalogue version under <base>/v2/<sha256 of the version>.json, holding
// a pin's compact JSON. Files named <version>.json directly in the base folder
// are an older layout that is read, never written.
//
// Reading keeps no state and takes no lock. The writer never replaces an
// existing file, so a reader sees no file or a complete one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "equipment/catalog_bundle.h"
#include "equipment/catalog_error.h"
#include "platform/file_system.h"
#include "platform/fs_error.h"
#include "platform/result.h"

namespace kavrin::equipment {

// A cache file larger than this is unusable without being parsed.
inline constexpr std::size_t kMaxCachedCatalogBytes = 0x410000;

enum class CacheOutcome {
  Absent,      // no file where one was looked for
  ReadFailed,  // a file or folder could not be read for another reason
  Unusable,    // not a valid cache file, another catalogue, or an unsafe version
  NotCached,   // no cached catalogue of the asked version
};

// The folder "equipment-catalog" of the per-user data folder; none when no
// per-user folder can be made. Never a shared temporary folder. Creates
// nothing.
std::optional<std::filesystem::path> default_catalog_cache_dir();

// <base>/v2/<64 lowercase hex digits of SHA-256(version)>.json, or Unusable
// when the version is not a safe file-name component. Touches no file.
Result<std::filesystem::path, CacheOutcome> catalog_file_path(const std::filesystem::path& base,
                                                              std::string_view version);

// Reads one cache file: Absent, ReadFailed, or Unusable unless it is at most
// kMaxCachedCatalogBytes, strict JSON, a pin, and the pin verifies. The pin
// keeps its stored origin.
Result<CatalogPin, CacheOutcome> load_cached_catalog(const std::filesystem::path& path);

// The cached pin of `version`: the current layout first, then (only when
// that file is absent) the older layout. The pin's version must be the asked
// one, else Unusable.
Result<CatalogPin, CacheOutcome> find_cached_catalog(const std::filesystem::path& base,
                                                     std::string_view version);

// As find_cached_catalog, with the digest required too; absent is NotCached.
Result<CatalogPin, CacheOutcome> find_cached_catalog_with_digest(const std::filesystem::path& base,
                                                                 std::string_view version,
                                                                 std::string_view digest);

struct CacheWriteError {
  enum class Kind {
    InvalidPin,  // the pin does not verify (`catalog` says why)
    TooLarge,    // its text exceeds kMaxCachedCatalogBytes
    Conflict,    // the version's file holds another (or an unusable) catalogue; it is kept
    ReadFailed,  // the existing cache could not be read
    Io,          // creating, writing or linking the file failed (`fs` says which step)
  };
  Kind kind = Kind::Io;
  CatalogError catalog{};
  platform::FsError fs{};
};

enum class CacheWrite { Written, AlreadyCached };

// Stores a received pin as the file of its version. An existing file is
// never replaced: when the version is cached already (by this or another
// process, even at the same instant) the stored catalogue must be the same
// (equal digest and bundle) and nothing is written. The file is written to a
// fresh "idk_….tmp" name in the v2 folder (created 0700 if missing), synced,
// and moved under its final name only if that name is still free; the
// temporary name never survives the call.
Result<CacheWrite, CacheWriteError> store_cached_catalog(
    const std::filesystem::path& base, const CatalogPin& pin,
    platform::FileSystem& fs = platform::real_file_system());

}  // namespace kavrin::equipment
