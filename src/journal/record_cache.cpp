#include "journal/record_cache.h"

#include <cerrno>
#include <time.h>

#include <mutex>
#include <vector>

namespace kavrin::journal {

namespace {

std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

struct Registry {
  std::mutex mu;
  std::vector<RecordCacheBase*> caches;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void register_record_cache(RecordCacheBase* cache) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mu);
  r.caches.push_back(cache);
}

void forget_cached_records(const std::filesystem::path& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mu);
  for (RecordCacheBase* cache : r.caches) cache->forget(path);
}

std::optional<FileStamp> stamp_file(const std::filesystem::path& path) {
  // The clock is read before the file is examined: a change made after this
  // moment carries a change time no earlier than it (less the clock's tick).
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  auto identity = platform::FileIdentity::of_path(path, platform::FollowLinks::Yes);
  FileStamp stamp;
  if (!identity) {
    const platform::FsError& e = identity.error();
    if (e.kind != platform::FsError::Kind::System || e.code != ENOENT) return std::nullopt;
    stamp.missing = true;
    stamp.settled = true;
    return stamp;
  }
  stamp.identity = *identity;
  stamp.settled = stamp.identity.newest_time_ns() <= ns_of(now) - kSettleTimeNs;
  return stamp;
}

}  // namespace kavrin::journal
