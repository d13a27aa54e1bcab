#include "journal/record_cache.h"

#include <sys/stat.h>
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

RecordCacheBase::RecordCacheBase() {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mu);
  r.caches.push_back(this);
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
  struct stat st{};
  FileStamp stamp;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::nullopt;
    stamp.missing = true;
    stamp.settled = true;
    return stamp;
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.size = st.st_size;
  stamp.mtime_ns = ns_of(st.st_mtim);
  stamp.ctime_ns = ns_of(st.st_ctim);
  const std::int64_t newest = stamp.mtime_ns > stamp.ctime_ns ? stamp.mtime_ns : stamp.ctime_ns;
  stamp.settled = newest <= ns_of(now) - kSettleTimeNs;
  return stamp;
}

}  // namespace kavrin::journal
