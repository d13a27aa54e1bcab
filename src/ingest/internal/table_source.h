// The content bytes of one claim table as the parsers read them: bytes
// already in memory, viewed in place, or an open plain file read a window at
// a time with pread. Read from the file, a table never needs a buffer the
// size of the file: filling such a buffer first cost as much as parsing it
// (every page of it touched for the first time), and the parsers then read
// it once more. Each part of a parallel parse reads its own range.
//
// Every window comes with readable room around it (kWindowMargin bytes
// before and after, within the buffer or the caller's bytes where those
// reach), so that parsers may load and compare a few bytes at a time
// without a bounds check per byte: see Window.
//
// Thread-safety: a source may be read by several threads at once (pread);
// each reader object belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavrin::ingest::internal {

// Bytes a parser may read before and after a window's text: enough for
// the short cells near a window's end to be copied in whole blocks too.
inline constexpr std::size_t kWindowMargin = 64;

// Bytes one read takes when the caller does not say.
inline constexpr std::size_t kDefaultWindowBytes = std::size_t{512} << 10;

// The buffer a window reader reads into: whole huge pages of a block of
// its own (platform/large_block.h), given back to a small process-wide pool
// when the reader is done and taken again by the next reader on any thread.
// A set is sixteen tables read on fresh threads; a fresh buffer for each
// reader was a first touch of every one of its pages, a page fault per
// 4 KiB, which on a virtual machine cost more than reading a small table.
class WindowBuffer {
 public:
  WindowBuffer() = default;
  ~WindowBuffer();
  WindowBuffer(const WindowBuffer&) = delete;
  WindowBuffer& operator=(const WindowBuffer&) = delete;

  // Resizes to `n` bytes (taking a kept buffer first, when one is large
  // enough); the contents up to the old size are kept. Not zero-filled:
  // every byte a parser uses is read into it first, and what lies around a
  // window's text is arbitrary anyway. Throws std::bad_alloc when no
  // memory can be had.
  void resize(std::size_t n);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char* data() { return data_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Frees the buffers kept for the next readers (those in use stay with their
// readers). Called once a set's tables are read: the pool serves the
// sixteen readers of one set, but kept past the read its pages would sit
// beside everything built from the tables.
void release_kept_window_buffers();
// The bytes of the buffers kept now.
std::size_t kept_window_buffer_bytes();

// A view of whole units (records or lines) of a table's bytes, and the
// stretch around it that may be read: [readable_begin, readable_end)
// contains `text`. Bytes read outside `text` are arbitrary but readable.
struct Window {
  std::string_view text;
  const char* readable_begin = nullptr;
  const char* readable_end = nullptr;
};

class TableSource {
 public:
  // Bytes in memory; they must outlive the source.
  explicit TableSource(std::string_view bytes) : bytes_(bytes), size_(bytes.size()) {}
  // An open plain file whose size at opening was `size`; borrows `fd`,
  // which must stay open while the source is used.
  TableSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  std::uint64_t size() const { return size_; }
  bool in_memory() const { return fd_ < 0; }
  // The bytes, when in memory.
  std::string_view bytes() const { return bytes_; }

  // Copies the `n` bytes at `offset` to `out`. False when they cannot all be
  // read (a read failed, or the file is now shorter). Requires:
  // offset + n <= size().
  bool read(std::uint64_t offset, char* out, std::size_t n) const;
  // True when the file still ends at size() (it did not grow); always true
  // in memory.
  bool ends_at_size() const;
  // True when [offset, size()) can still be read and the file still ends at
  // size(): what a parse that stopped early checks, so that it fails
  // exactly when reading the whole file first would have.
  bool rest_is_readable(std::uint64_t offset) const;

 private:
  std::string_view bytes_;
  int fd_ = -1;
  std::uint64_t size_;
};

// The records [first, last) of a dBase file whose records start at
// `data_offset`, a window of whole records at a time.
class RecordWindows {
 public:
  RecordWindows(const TableSource& source, std::uint64_t data_offset, std::size_t record_len,
                std::uint64_t first, std::uint64_t last, std::size_t window_bytes);
  // The next records, an empty window after the last, or none when the file
  // could not be read.
  std::optional<Window> next();
  // Where the records not yet given start in the source.
  std::uint64_t offset() const { return data_offset_ + next_ * record_len_; }

 private:
  const TableSource& source_;
  std::uint64_t data_offset_;
  std::size_t record_len_;
  std::uint64_t next_, last_;
  std::size_t per_window_;
  WindowBuffer buffer_;
};

// The bytes [begin, end) of a source, a window of whole lines at a time: a
// window ends just after a line feed, or at `end`. Lines longer than the
// window size are given whole (the buffer grows to hold them).
class LineWindows {
 public:
  LineWindows(const TableSource& source, std::uint64_t begin, std::uint64_t end, std::size_t window_bytes);
  std::optional<Window> next();
  // Where the bytes not yet given start in the source.
  std::uint64_t offset() const { return given_; }

 private:
  const TableSource& source_;
  std::uint64_t given_, read_, end_;
  std::size_t window_bytes_;
  WindowBuffer buffer_;
  std::size_t kept_ = 0;  // bytes read but not yet given, at the buffer's start (after the margin)
};

// The first position at or after `at` that starts a line of the bytes that
// start at `begin` (`begin` itself, or a position just after a line feed);
// `end` when there is none before it. None when the file cannot be read.
std::optional<std::uint64_t> line_start_from(const TableSource& source, std::uint64_t begin, std::uint64_t at,
                                             std::uint64_t end);

}  // namespace kavrin::ingest::internal
