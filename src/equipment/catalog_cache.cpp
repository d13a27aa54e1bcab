/*
 * Keeps validated catalogue pins on disk, one file per version, and finds them again by version or
 * by version and digest. Lookups try the hashed name under "v2" first and the older plain name
 * only when that file is absent; whatever is read must parse and verify before it is returned.
 * Storing runs the same lookup first and never replaces an existing file: an equal catalogue
 * counts as already cached, anything else there is a conflict or a read failure.
 */
#include "equipment/catalog_cache.h"

#include <cerrno>
#include <system_error>

#include "equipment/catalog_validation.h"
#include "json/parse.h"
#include "platform/durable_file.h"
#include "platform/plain_file.h"
#include "platform/sha256.h"
#include "platform/user_dirs.h"
#include "storage/identifier.h"

namespace kavrin::equipment {

namespace fs = std::filesystem;

namespace {

// ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either.
bool is_missing(int code) { return code == ENOENT || code == ENOTDIR; }

// The origin is left out on purpose: the same bundle pinned once as embedded and once as
// proxy_current is one catalogue.
bool same_catalogue(const CatalogPin& a, const CatalogPin& b) {
  return a.digest == b.digest && a.bundle == b.bundle;
}

}  // namespace

std::optional<fs::path> default_catalog_cache_dir() {
  auto base = platform::user_data_dir();
  if (!base) return std::nullopt;
  return *base / "equipment-catalog";
}

// Hashing gives a name of 64 hex digits plus ".json" whatever the version's length or characters.
// The raw version is still checked first, and find_cached_catalog relies on that before using it
// in the older file name.
Result<fs::path, CacheOutcome> catalog_file_path(const fs::path& base, std::string_view version) {
  if (!is_safe_component(version)) return Err{CacheOutcome::Unusable};
  return base / "v2" / (platform::sha256_hex(version) + ".json");
}

// Absent is reserved for a file that is not there, since only that result lets a lookup try the
// older layout and a store write. Content that is too large, malformed or fails verification is
// Unusable; other I/O errors are ReadFailed.
Result<CatalogPin, CacheOutcome> load_cached_catalog(const fs::path& path) {
  auto bytes = platform::read_plain_file(path, kMaxCachedCatalogBytes, platform::FollowLinks::Yes);
  if (!bytes.ok()) {
    const platform::FsError& e = bytes.error();
    if (e.kind == platform::FsError::Kind::TooLarge) return Err{CacheOutcome::Unusable};
    if (e.kind == platform::FsError::Kind::System && e.op == platform::FsOp::Open && is_missing(e.code)) {
      return Err{CacheOutcome::Absent};
    }
    return Err{CacheOutcome::ReadFailed};
  }
  auto doc = json::parse_json_strict(*bytes);
  if (!doc.ok()) return Err{CacheOutcome::Unusable};
  auto pin = CatalogPin::from_value(*doc);
  if (!pin.ok()) return Err{CacheOutcome::Unusable};
  if (!pin->verify().ok()) return Err{CacheOutcome::Unusable};
  return std::move(pin).value();
}

Result<CatalogPin, CacheOutcome> find_cached_catalog(const fs::path& base, std::string_view version) {
  fs::path path = KAVRIN_TRY(catalog_file_path(base, version));
  auto current = load_cached_catalog(path);
  Result<CatalogPin, CacheOutcome> found = std::move(current);
  // Only absence leads to the older layout, so a damaged or unreadable current file is reported
  // and not hidden by an older copy.
  if (!found.ok() && found.error() == CacheOutcome::Absent) {
    // The older layout: <base>/<version>.json, found by listing the folder.
    std::error_code ec;
    fs::directory_iterator it(base, ec);
    if (ec) return Err{is_missing(ec.value()) ? CacheOutcome::Absent : CacheOutcome::ReadFailed};
    const std::string wanted = std::string(version) + ".json";
    bool listed = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return Err{CacheOutcome::ReadFailed};
      // Comparing listed names byte for byte keeps "V1.json" from answering for "v1", even where
      // the file system ignores case.
      if (it->path().filename().native() == wanted) {
        found = load_cached_catalog(it->path());
        listed = true;
        break;
      }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops before its
    // own check. Without this test a broken listing would pass for Absent.
    if (ec) return Err{CacheOutcome::ReadFailed};
    if (!listed) return Err{CacheOutcome::Absent};
  }
  if (!found.ok()) return found;
  // A file can verify and still hold another version, for example after being renamed.
  if (found->version != version) return Err{CacheOutcome::Unusable};
  return found;
}

Result<CatalogPin, CacheOutcome> find_cached_catalog_with_digest(const fs::path& base,
                                                                 std::string_view version,
                                                                 std::string_view digest) {
  auto found = find_cached_catalog(base, version);
  if (!found.ok()) {
    // Absent becomes NotCached here, while the other errors pass through unchanged.
    return Err{found.error() == CacheOutcome::Absent ? CacheOutcome::NotCached : found.error()};
  }
  if (found->digest != digest) return Err{CacheOutcome::Unusable};
  return found;
}

Result<CacheWrite, CacheWriteError> store_cached_catalog(const fs::path& base, const CatalogPin& pin,
                                                         platform::FileSystem& files) {
  using Kind = CacheWriteError::Kind;
  auto io = [](const platform::FsError& e) { return Err{CacheWriteError{Kind::Io, {}, e}}; };
  // Turns whatever occupies the version into the store's result. An unusable file is a Conflict as
  // well, so it is left in place and not overwritten.
  auto compare = [&](const Result<CatalogPin, CacheOutcome>& existing) -> Result<CacheWrite, CacheWriteError> {
    if (existing.ok()) {
      if (same_catalogue(*existing, pin)) return CacheWrite::AlreadyCached;
      return Err{CacheWriteError{Kind::Conflict, {}, {}}};
    }
    if (existing.error() == CacheOutcome::ReadFailed) return Err{CacheWriteError{Kind::ReadFailed, {}, {}}};
    return Err{CacheWriteError{Kind::Conflict, {}, {}}};
  };

  if (auto v = pin.verify(); !v.ok()) return Err{CacheWriteError{Kind::InvalidPin, v.error(), {}}};
  auto target = catalog_file_path(base, pin.version);
  if (!target.ok()) {
    return Err{CacheWriteError{Kind::InvalidPin, CatalogError::invalid("version is not a safe bundle name"), {}}};
  }
  // A copy in the older layout also counts as existing, so no second file is written under "v2"
  // for it.
  auto existing = find_cached_catalog(base, pin.version);
  if (existing.ok() || existing.error() != CacheOutcome::Absent) return compare(existing);

  std::string text;
  pin.serialize(text);
  // The same limit applies when loading, so a larger file would be stored only to be refused
  // later.
  if (text.size() > kMaxCachedCatalogBytes) return Err{CacheWriteError{Kind::TooLarge, {}, {}}};

  const fs::path folder = target->parent_path();
  if (auto made = platform::create_private_dirs(folder); !made.ok()) return io(made.error());
  auto id = storage::new_id("idk_");
  if (!id.ok()) return io(platform::FsError::system(platform::FsOp::Random, EIO));
  const fs::path temp = folder / (*id + ".tmp");

  // Exclusive creation fails if the name is taken, so the cleanup below cannot remove a file this
  // call did not create.
  auto created = files.create_file(temp, platform::CreateMode::Exclusive, 0600);
  if (!created.ok()) return io(created.error());
  platform::UniqueFd fd = std::move(created).value();
  // The temporary name is ours from here on and never outlives the call.
  struct RemoveTemp {
    platform::FileSystem& files;
    const fs::path& temp;
    ~RemoveTemp() { (void)files.unlink(temp); }
  } remove_temp{files, temp};

  if (auto w = files.write_all(fd.get(), text); !w.ok()) return io(w.error());
  // The content is flushed before the move, so that a crash cannot leave the final name pointing
  // at incomplete data.
  if (auto s = files.fsync(fd.get()); !s.ok()) return io(s.error());
  fd.reset();
  auto moved = platform::move_no_replace(files, temp, *target);
  if (moved.ok()) return CacheWrite::Written;
  const platform::FsError& e = moved.error();
  // EEXIST from the directory sync is excluded because it would not mean that the target name was
  // taken.
  if (e.kind == platform::FsError::Kind::System && e.op != platform::FsOp::FsyncDir && e.code == EEXIST) {
    // Another writer stored the version first: accept its file only if it
    // holds the same catalogue.
    return compare(load_cached_catalog(*target));
  }
  return io(e);
}

}  // namespace kavrin::equipment
