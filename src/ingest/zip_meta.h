// ZIP archive pre-check and archive view. Before any ZIP reader looks at an
// imported archive, its end records and its whole central directory are
// checked here with fixed limits, reading only the archive's tail, the zip64
// records and the central directory (at most 8 MiB); nothing is allocated in
// proportion to the entries' data. The reader is then given a view of the
// archive that ends at the end-of-central-directory record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace kavrin::ingest {

// Messages, byte-exact.
inline constexpr std::string_view kMsgZipUnreadable = "อ่านไฟล์ ZIP ไม่สำเร็จ กรุณาตรวจสอบไฟล์";
inline constexpr std::string_view kMsgZipStructure = "โครงสร้างไฟล์ ZIP ไม่ถูกต้องหรือเกินกำหนด";
inline constexpr std::string_view kMsgZipMethod = "ไฟล์ ZIP ใช้วิธีบีบอัดที่โปรแกรมไม่รองรับ";
// kMsgFileTooLarge and kMsgTooManyEntries (ingest_limits.h) are the other two.

// Entries one archive may hold.
inline constexpr std::uint64_t kMaxZipEntries = 10'000;
// Largest accepted central directory.
inline constexpr std::uint64_t kMaxCentralDirectoryBytes = 8'388'608;
// End record plus the longest comment.
inline constexpr std::uint64_t kEndSearchBytes = 65'557;

// One central directory file header as the pre-check saw it.
struct CentralEntry {
  // The file name bytes exactly as stored (may hold NUL bytes).
  std::string name;
  // Made on a Unix-like host with the symbolic-link file type in its
  // external attributes.
  bool is_symlink = false;
  std::uint64_t uncompressed_size = 0;
};

struct ZipPrecheck {
  // Entries announced and found (at most kMaxZipEntries).
  std::uint64_t entries = 0;
  // Offset of the end-of-central-directory record + 22.
  std::uint64_t view_end = 0;
  // The central directory's headers in their order (the reader's indexes).
  std::vector<CentralEntry> central;
};

// Fills `buffer` from `offset` of the file (positioned reads, interrupted
// reads retried). Any failure, end of file included: kMsgZipUnreadable.
Result<void, std::string> read_exact_at(int fd, std::uint64_t offset, std::string& buffer);

// The pre-check. Requires: `file_size` >= 22 (callers refuse smaller files).
// `max_file` and `max_set` are the set's per-file and per-set limits.
Result<ZipPrecheck, std::string> check_zip_archive(int fd, std::uint64_t file_size,
                                                   std::uint64_t max_file, std::uint64_t max_set);

// Walks the central directory held in `bytes`; returns the number of file
// headers (never more than `expected`) or a message. When `out` is given the
// headers are appended to it.
Result<std::uint64_t, std::string> scan_central_directory(std::string_view bytes,
                                                          std::uint64_t expected,
                                                          std::uint64_t max_file,
                                                          std::uint64_t max_set,
                                                          std::vector<CentralEntry>* out = nullptr);

// The archive's bytes from offset 0 up to, not including, `end`, with the
// end record's comment length field (the last two bytes) read as zero: the
// archive without its comment. It is the only byte source of the ZIP reader.
// Not thread-safe.
class ZipView {
 public:
  ZipView(platform::UniqueFd fd, std::uint64_t end) : fd_(std::move(fd)), end_(end) {}

  std::uint64_t size() const { return end_; }
  std::uint64_t position() const { return pos_; }

  // Reads up to `n` bytes at the position (never past the end), advancing
  // the position by what it delivers; 0 at the end; -1 on a read error.
  std::int64_t read(void* buffer, std::uint64_t n);

  // Moves the position to `offset` from the start (0), the position (1) or
  // the end (2). A target before 0 or beyond the end fails and leaves the
  // position as it was.
  bool seek(std::int64_t offset, int whence);

 private:
  platform::UniqueFd fd_;
  std::uint64_t end_;
  std::uint64_t pos_ = 0;
};

// A view of `fd` ending at `end`, at position 0.
ZipView open_zip_view(platform::UniqueFd fd, std::uint64_t end);

}  // namespace kavrin::ingest
