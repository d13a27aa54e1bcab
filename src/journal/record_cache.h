// Parsed journal records kept in memory while their files stay the same, so
// that the records every request consults (run.meta, the reservation, the
// committed evidence) are not read, unprotected and parsed again for each
// request of a run.
//
// A kept record is handed out only while the file still has the identity it
// had when it was read (device, inode, size, modification and change times)
// and only once that identity is settled: its times lie at least
// kSettleTime before the moment the identity was taken. Any later change of
// the file (a replacing rename, or bytes written in place) gives it a change
// time at or after that moment, so it can never again show the kept
// identity, even when its inode number is reused and its size is the same.
// A file changed within kSettleTime of its reading is read again every
// time until it has settled. This process's own writes also drop the
// record at once.
//
// Thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/file_identity.h"

namespace kavrin::journal {

// Well above the timestamp granularity of the file systems the per-user
// folder lives on, and above the kernel's coarse clock tick.
inline constexpr std::int64_t kSettleTimeNs = 1'000'000'000;

// A file's identity with the journal's settle rule on top.
struct FileStamp {
  platform::FileIdentity identity;  // all zero when missing
  bool missing = false;             // no file of that name
  bool settled = false;             // not part of the identity; a missing file is settled

  bool same_file(const FileStamp& o) const { return missing == o.missing && identity == o.identity; }
};

// The identity of the file at `path` (links followed, as the journal's reads
// do), taken before the file is read: `missing` when no such name exists;
// none when it cannot be examined otherwise or is no regular file (the read
// then reports what is wrong).
std::optional<FileStamp> stamp_file(const std::filesystem::path& path);

// What every cache answers to: the records of a path are dropped when this
// process writes that path.
class RecordCacheBase {
 public:
  RecordCacheBase() = default;
  RecordCacheBase(const RecordCacheBase&) = delete;
  RecordCacheBase& operator=(const RecordCacheBase&) = delete;
  virtual void forget(const std::filesystem::path& path) = 0;

 protected:
  ~RecordCacheBase() = default;
};

// Drops the kept records of `path` from every cache. Called by each journal
// record write, before and after it replaces the file.
void forget_cached_records(const std::filesystem::path& path);

// Puts a whole cache on the list that forget_cached_records goes through.
// Called at the end of the cache's own constructor: a cache listed while it
// is still being made would be reached by another thread's forget before
// its members exist.
void register_record_cache(RecordCacheBase* cache);

// Records of one type by file path. `max_entries` bounds the memory: when
// full, everything kept is dropped and the cache fills again. Requires: the
// cache lives until the process ends (a static), as it registers itself for
// forget_cached_records.
template <class T>
class RecordCache final : public RecordCacheBase {
 public:
  explicit RecordCache(std::size_t max_entries) : max_entries_(max_entries) { register_record_cache(this); }

  // The kept record of `path` when `stamp` is settled and names the file it
  // was read from; otherwise null.
  std::shared_ptr<const T> find(const std::filesystem::path& path, const std::optional<FileStamp>& stamp) const {
    if (!stamp || !stamp->settled || stamp->missing) return nullptr;
    std::lock_guard<std::mutex> hold(mu_);
    auto it = entries_.find(path.native());
    if (it == entries_.end() || !it->second.stamp.same_file(*stamp)) return nullptr;
    return it->second.record;
  }

  // Keeps `record`, read from `path` after `stamp` was taken. A stamp that
  // is absent, not settled or of a missing file (made since) keeps nothing
  // (and drops what was kept).
  void keep(const std::filesystem::path& path, const std::optional<FileStamp>& stamp,
            std::shared_ptr<const T> record) {
    std::lock_guard<std::mutex> hold(mu_);
    if (!stamp || !stamp->settled || stamp->missing) {
      entries_.erase(path.native());
      return;
    }
    if (entries_.size() >= max_entries_ && !entries_.contains(path.native())) entries_.clear();
    entries_.insert_or_assign(path.native(), Entry{*stamp, std::move(record)});
  }

  void forget(const std::filesystem::path& path) override {
    std::lock_guard<std::mutex> hold(mu_);
    entries_.erase(path.native());
  }

  // The lock that a load of `path` holds while it reads the file and keeps
  // its record (load_cached): loads of one path run one at a time. Paths
  // share a lock only when their hashes meet (one of kLoadLocks). A load
  // never takes a run's journal lock, so its caller may hold one.
  std::mutex& loading(const std::filesystem::path& path) const {
    return loading_[std::hash<std::string>{}(path.native()) % kLoadLocks];
  }

 private:
  static constexpr std::size_t kLoadLocks = 16;
  struct Entry {
    FileStamp stamp;
    std::shared_ptr<const T> record;
  };
  const std::size_t max_entries_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  mutable std::array<std::mutex, kLoadLocks> loading_;
};

}  // namespace kavrin::journal
