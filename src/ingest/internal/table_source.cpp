/*
 * Hands out a table's bytes as windows of whole records or whole lines. Bytes in memory are viewed
 * in place and come as one window; a file is read with pread into a buffer with a margin on both
 * sides. The two readers keep their own position in the source and refill the same buffer, so a
 * window read from a file holds only until the next call of next(). The buffers come from a pool
 * shared by the process under a mutex, and go back to it when a reader is destroyed or outgrows
 * them.
 */
#include "ingest/internal/table_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/large_block.h"

namespace kavrin::ingest::internal {
namespace {

// Buffers are whole huge pages (the block size large blocks are rounded to).
constexpr std::size_t kBufferUnit = std::size_t{2} << 20;
// Larger buffers (a window grown for a very long line) are let go; so are
// buffers beyond the pool's few, one per thread a read commonly uses.
constexpr std::size_t kMaxKeptBuffer = kBufferUnit;
constexpr std::size_t kMaxKeptBuffers = 16;

struct KeptBuffer {
  char* data;
  std::size_t capacity;
};

// The buffers kept for the next readers. Guarded by kept_mutex(); both
// never destroyed, so that a reader on a thread that outlives static
// destruction still finds them.
std::mutex& kept_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::vector<KeptBuffer>& kept_buffers() {
  static auto* kept = new std::vector<KeptBuffer>;
  return *kept;
}

// A kept buffer of at least `n` bytes, or none.
std::optional<KeptBuffer> take_kept(std::size_t n) {
  const std::lock_guard lock(kept_mutex());
  auto& kept = kept_buffers();
  for (auto it = kept.begin(); it != kept.end(); ++it)
    if (it->capacity >= n) {
      // Copied out first, because erase invalidates the iterator. Once erased, the block belongs
      // to the caller alone.
      const KeptBuffer found = *it;
      kept.erase(it);
      return found;
    }
  return std::nullopt;
}

void give_back(char* data, std::size_t capacity) {
  if (data == nullptr) return;
  if (capacity <= kMaxKeptBuffer) {
    const std::lock_guard lock(kept_mutex());
    auto& kept = kept_buffers();
    if (kept.size() < kMaxKeptBuffers) {
      kept.push_back({data, capacity});
      return;
    }
  }
  // Reached when the block is too large or the pool is full; the lock has been released by then.
  platform::free_large_block(data, capacity);
}

}  // namespace

WindowBuffer::~WindowBuffer() { give_back(data_, capacity_); }

void release_kept_window_buffers() {
  // Swapped out under the lock and freed after it, so that other readers do not wait while the
  // memory is returned.
  std::vector<KeptBuffer> kept;
  {
    const std::lock_guard lock(kept_mutex());
    kept.swap(kept_buffers());
  }
  for (const KeptBuffer& b : kept) platform::free_large_block(b.data, b.capacity);
}

std::size_t kept_window_buffer_bytes() {
  const std::lock_guard lock(kept_mutex());
  std::size_t bytes = 0;
  for (const KeptBuffer& b : kept_buffers()) bytes += b.capacity;
  return bytes;
}

void WindowBuffer::resize(std::size_t n) {
  if (n > capacity_) {
    KeptBuffer grown{nullptr, 0};
    if (auto kept = take_kept(n)) {
      grown = *kept;
    } else {
      // Rounded up to whole units: 3 MiB asked for becomes 4 MiB, which give_back later frees
      // instead of keeping.
      grown.capacity = (n + kBufferUnit - 1) / kBufferUnit * kBufferUnit;
      grown.data = static_cast<char*>(platform::allocate_large_block(grown.capacity));
    }
    // A kept buffer's old bytes stay: what lies outside a window's text is
    // arbitrary anyway.
    if (size_ != 0) std::memcpy(grown.data, data_, size_);
    // Only after the copy: once given back, the old block may be taken by a reader on another
    // thread. On first use it is null, which give_back ignores.
    give_back(data_, capacity_);
    data_ = grown.data;
    capacity_ = grown.capacity;
  }
  size_ = n;
}

bool TableSource::read(std::uint64_t offset, char* out, std::size_t n) const {
  if (in_memory()) {
    std::memcpy(out, bytes_.data() + offset, n);
    return true;
  }
  while (n > 0) {
    // pread leaves the descriptor's own position alone, so threads can share it. It may deliver
    // less than asked, hence the loop.
    const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before the n bytes were complete.
    if (got <= 0) return false;
    out += got;
    offset += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool TableSource::ends_at_size() const {
  if (in_memory()) return true;
  char byte;
  for (;;) {
    // A file cut shorter also gives 0 here, so this detects growth only; lost bytes show up as a
    // failed read().
    const ssize_t got = ::pread(fd_, &byte, 1, static_cast<off_t>(size_));
    if (got < 0 && errno == EINTR) continue;
    return got == 0;
  }
}

bool TableSource::rest_is_readable(std::uint64_t offset) const {
  if (in_memory()) return true;
  // Usually what is left is a byte or nothing.
  std::vector<char> scratch(static_cast<std::size_t>(
      std::clamp<std::uint64_t>(size_ - std::min(offset, size_), 1, kDefaultWindowBytes)));
  // The bytes are thrown away; only whether they can be read counts. The scratch block has at
  // least one byte, so each turn advances: 1.25 MiB left takes reads of 512, 512 and 256 KiB.
  while (offset < size_) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), size_ - offset));
    if (!read(offset, scratch.data(), n)) return false;
    offset += n;
  }
  return ends_at_size();
}

// A window holds at least one record, even one longer than window_bytes: 524288 bytes hold 524
// records of 1000 bytes. The inner max avoids dividing by a zero record length.
RecordWindows::RecordWindows(const TableSource& source, std::uint64_t data_offset, std::size_t record_len,
                             std::uint64_t first, std::uint64_t last, std::size_t window_bytes)
    : source_(source),
      data_offset_(data_offset),
      record_len_(record_len),
      next_(first),
      last_(last),
      per_window_(std::max<std::size_t>(1, window_bytes / std::max<std::size_t>(record_len, 1))) {}

std::optional<Window> RecordWindows::next() {
  const std::uint64_t count = std::min<std::uint64_t>(per_window_, last_ - next_);
  if (source_.in_memory()) {
    // The caller's bytes are the window: all the records at once.
    const std::string_view all = source_.bytes();
    const std::uint64_t n = last_ - next_;
    const std::string_view text = all.substr(static_cast<std::size_t>(offset()), static_cast<std::size_t>(n * record_len_));
    // A further call then finds zero records left and gives an empty text, as after the last
    // window of a file.
    next_ = last_;
    return Window{text, all.data(), all.data() + all.size()};
  }
  if (count == 0) return Window{};
  const std::size_t bytes = static_cast<std::size_t>(count * record_len_);
  // Sized once for a full window, so the shorter last one fits as well.
  if (buffer_.empty()) buffer_.resize(kWindowMargin + per_window_ * record_len_ + kWindowMargin);
  char* const at = buffer_.data() + kWindowMargin;
  if (!source_.read(offset(), at, bytes)) return std::nullopt;
  // Advanced only after the read succeeded, so on failure offset() still names the first record
  // not given.
  next_ += count;
  return Window{std::string_view(at, bytes), buffer_.data(), at + bytes + kWindowMargin};
}

LineWindows::LineWindows(const TableSource& source, std::uint64_t begin, std::uint64_t end,
                         std::size_t window_bytes)
    : source_(source), given_(begin), read_(begin), end_(end), window_bytes_(std::max<std::size_t>(window_bytes, 1)) {}

std::optional<Window> LineWindows::next() {
  if (source_.in_memory()) {
    const std::string_view all = source_.bytes();
    const std::string_view text =
        all.substr(static_cast<std::size_t>(given_), static_cast<std::size_t>(end_ - given_));
    given_ = read_ = end_;
    return Window{text, all.data(), all.data() + all.size()};
  }
  if (buffer_.empty()) buffer_.resize(kWindowMargin + window_bytes_ + kWindowMargin);
  // What the last window left unread moves to the front.
  const std::size_t left = static_cast<std::size_t>(read_ - given_);
  // kept_ still counts the last window plus its unread tail, which lies at the end: with 100 bytes
  // kept and 90 given, 10 bytes move from position 90 to 0. The two stretches may overlap, hence
  // memmove.
  if (left != kept_) std::memmove(buffer_.data() + kWindowMargin, buffer_.data() + kWindowMargin + (kept_ - left), left);
  kept_ = left;
  for (;;) {
    const std::size_t room = buffer_.size() - 2 * kWindowMargin - kept_;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, end_ - read_));
    // Taken anew on each turn, because growing the buffer below can move it.
    char* const text = buffer_.data() + kWindowMargin;
    if (want > 0) {
      if (!source_.read(read_, text + kept_, want)) return std::nullopt;
      kept_ += want;
      read_ += want;
    }
    // Once the range is fully read, all that is left is given, even without a final line feed. The
    // call after that gives an empty window.
    std::size_t length = kept_;
    if (read_ < end_) {
      // Up to the last line feed read; with none, read on.
      const char* lf = nullptr;
      for (const char* p = text + kept_; p > text;)
        if (*--p == '\n') {
          lf = p;
          break;
        }
      if (lf == nullptr) {
        // Doubles the room for text and keeps what was read: a 200 KiB line met with 64 KiB
        // windows grows the room to 128, then 256 KiB.
        if (kept_ == buffer_.size() - 2 * kWindowMargin) buffer_.resize(kWindowMargin + 2 * kept_ + kWindowMargin);
        continue;
      }
      // The line feed belongs to the window: of "ab\ncd", three bytes are given and "cd" waits for
      // the next call.
      length = static_cast<std::size_t>(lf + 1 - text);
    }
    // kept_ is left as it is; the next call finds the unread tail from its difference to read_ -
    // given_.
    given_ += length;
    return Window{std::string_view(buffer_.data() + kWindowMargin, length), buffer_.data(),
                  buffer_.data() + kWindowMargin + length + kWindowMargin};
  }
}

std::optional<std::uint64_t> line_start_from(const TableSource& source, std::uint64_t begin, std::uint64_t at,
                                             std::uint64_t end) {
  // The result depends on `at` and not on who asks, so two neighbouring ranges cut at the same
  // `at` meet without gap or overlap.
  if (at <= begin) return begin;
  if (at >= end) return end;
  if (source.in_memory()) {
    const std::string_view all = source.bytes();
    const void* lf = std::memchr(all.data() + at - 1, '\n', static_cast<std::size_t>(end - (at - 1)));
    return lf ? static_cast<std::uint64_t>(static_cast<const char*>(lf) - all.data()) + 1 : end;
  }
  char chunk[4096];
  // Starts one byte early, so that `at` itself counts when a line feed precedes it: in "ab\ncd\n",
  // 3 gives 3 while 4 gives 6. The check against begin keeps at - 1 from wrapping.
  for (std::uint64_t from = at - 1; from < end;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, end - from));
    if (!source.read(from, chunk, n)) return std::nullopt;
    if (const void* lf = std::memchr(chunk, '\n', n))
      return from + static_cast<std::uint64_t>(static_cast<const char*>(lf) - chunk) + 1;
    from += n;
  }
  return end;
}

}  // namespace kavrin::ingest::internal
