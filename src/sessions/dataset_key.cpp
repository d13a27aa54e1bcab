/*
 * Digests a data set by folding each table name and the digest of its file into one FNV-1a state,
 * so the result depends on contents and not on folders. File digests come from a process-wide
 * cache guarded by its mutex, or from reading the file when its identity no longer matches the
 * entry. A file that cannot be examined or read is represented by its path text instead.
 */
#include "sessions/dataset_key.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/file_identity.h"
#include "platform/utf8.h"
#include "sessions/saved_output_order.h"
#include "storage/protected_file.h"

namespace kavrin::sessions {

namespace {

// A digest is reused only while the name still leads to the same, unchanged
// file: a source replaced by a copy that kept the old size and modification
// time (cp -p, an unpacked archive) has another inode and change time.
struct CachedDigest {
  platform::FileIdentity identity;
  std::uint64_t digest = 0;
};

struct DigestCache {
  std::mutex mu;
  std::unordered_map<std::string, CachedDigest> entries;
};

DigestCache& digest_cache() {
  static DigestCache cache;
  return cache;
}

std::uint64_t path_digest(const std::filesystem::path& path) {
  return fnv1a_64(platform::display_path(path));
}

}  // namespace

std::uint64_t fnv1a_64(std::string_view bytes, std::uint64_t state) {
  // The unsigned type matters: a byte of 0x80 or more in a signed char would sign-extend and flip
  // the upper bits of the state too.
  for (unsigned char c : bytes) {
    state ^= c;
    state *= kFnvPrime;
  }
  return state;
}

std::uint64_t source_file_digest(const std::filesystem::path& path) {
  auto identity = platform::FileIdentity::of_path(path, platform::FollowLinks::Yes);
  if (!identity) return path_digest(path);
  DigestCache& cache = digest_cache();
  {
    std::lock_guard lock(cache.mu);
    auto it = cache.entries.find(path.native());
    if (it != cache.entries.end() && it->second.identity == *identity)
      return it->second.digest;
  }
  auto content = storage::read_protected_file(path, kSourceDigestLimit);
  // This fallback is not cached, so a later call tries the content again.
  if (!content) return path_digest(path);
  const std::uint64_t digest = fnv1a_64(content->bytes);
  std::lock_guard lock(cache.mu);
  // The identity was taken before the read: if the file changed in between, the next call sees a
  // different identity and reads again.
  cache.entries[path.native()] = {*identity, digest};
  return digest;
}

std::uint64_t dataset_key_of(const SourceMap& sources) {
  std::vector<SourceFile> files(sources.begin(), sources.end());
  sort_source_files(files);
  std::uint64_t state = kFnvOffsetBasis;
  for (const auto& [name, path] : files) {
    state = fnv1a_64(name, state);
    const std::uint64_t digest = source_file_digest(path);
    char le[8];
    // Shifts fix the byte order on every machine: a digest of 0x0102 is folded as 02, 01 and six
    // zero bytes.
    for (int i = 0; i < 8; ++i) le[i] = static_cast<char>((digest >> (8 * i)) & 0xff);
    state = fnv1a_64(std::string_view(le, 8), state);
  }
  return state;
}

std::string dataset_key_text(std::uint64_t key) { return fmt::format("{:016x}", key); }

}  // namespace kavrin::sessions
