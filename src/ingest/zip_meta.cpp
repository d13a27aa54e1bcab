/*
 * Checks a ZIP archive's end records and central directory before the archive is unpacked, and
 * then serves its bytes. check_zip_archive finds the end record in the file's tail, has read_zip64
 * or read_plain turn it into a Directory, and requires that directory to end exactly where the
 * next record starts. Only then is the directory loaded and walked by scan_central_directory,
 * which applies the size limits header by header. The resulting view_end is the end a ZipView
 * takes; the view keeps its own position and reads with pread, so the descriptor's file offset
 * plays no part.
 */
#include "ingest/zip_meta.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "ingest/ingest_limits.h"
#include "ingest/internal/checked_sum.h"

namespace kavrin::ingest {
namespace {

// ZIP stores its numbers low byte first, so this signature lies in the file as the bytes 50 4B 05
// 06.
constexpr std::uint32_t kSigEnd = 0x06054b50;
constexpr std::uint32_t kSigLocator = 0x07064b50;
constexpr std::uint32_t kSigZip64End = 0x06064b50;
constexpr std::uint32_t kSigCentral = 0x02014b50;
// The sizes here count only the fixed part of each record. Comments, names and extra fields follow
// it, so a size serves as the lower bound in the checks below.
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kLocatorBytes = 20;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::size_t kCentralBytes = 46;
using internal::add_saturating;
using internal::fail;
using internal::kU64Max;

// These readers are called only after the caller has made sure that the bytes lie inside b.
std::uint16_t le16(std::string_view b, std::size_t at) { return static_cast<std::uint16_t>(internal::read_le(b, at, 2)); }
std::uint32_t le32(std::string_view b, std::size_t at) { return static_cast<std::uint32_t>(internal::read_le(b, at, 4)); }
std::uint64_t le64(std::string_view b, std::size_t at) { return internal::read_le(b, at, 8); }

// Fields as stored, not yet checked. 0xFFFF or 0xFFFFFFFF in a field means that the real value
// stands in the zip64 record.
struct EndRecord {
  std::uint16_t disk = 0;
  std::uint16_t cd_disk = 0;
  std::uint16_t disk_records = 0;
  std::uint16_t total_records = 0;
  std::uint32_t cd_size = 0;
  std::uint32_t cd_offset = 0;
};

// Where the central directory must lie and how many headers it announces.
struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  // Offset at which the directory must end: the zip64 end record if there is one, otherwise the
  // plain end record.
  std::uint64_t required_end = 0;
};

// Requires end_offset >= kLocatorBytes, or the first subtraction wraps; the caller tests this. The
// locator gives the position of the zip64 end record, which must fill the space up to the locator
// without a gap.
Result<Directory, std::string> read_zip64(int fd, std::uint64_t end_offset, const EndRecord& end) {
  const std::uint64_t locator_at = end_offset - kLocatorBytes;
  std::string locator(kLocatorBytes, '\0');
  KAVRIN_TRY(read_exact_at(fd, locator_at, locator));
  if (le32(locator, 0) != kSigLocator || le32(locator, 4) != 0) return fail(kMsgZipStructure);
  if (le32(locator, 16) > 1) return fail(kMsgZipStructure);
  const std::uint64_t z = le64(locator, 8);
  // The first test keeps the sum from wrapping. The second keeps the whole record before the
  // locator, so locator_at - z below cannot go under zero.
  if (z > kU64Max - kZip64EndBytes || z + kZip64EndBytes > locator_at) return fail(kMsgZipStructure);
  std::string rec(kZip64EndBytes, '\0');
  KAVRIN_TRY(read_exact_at(fd, z, rec));
  if (le32(rec, 0) != kSigZip64End) return fail(kMsgZipStructure);
  const std::uint64_t rest = le64(rec, 4);
  // The stored size leaves out the signature and the size field itself, 12 bytes together. A
  // record without extra data stores 44 and takes 44 + 12 = 56 bytes.
  if (rest < 44 || rest > 4096 || rest + 12 != locator_at - z) return fail(kMsgZipStructure);
  if (le32(rec, 16) != 0 || le32(rec, 20) != 0) return fail(kMsgZipStructure);
  const std::uint64_t disk_records = le64(rec, 24);
  const std::uint64_t total = le64(rec, 32);
  const std::uint64_t size = le64(rec, 40);
  const std::uint64_t offset = le64(rec, 48);
  // Each of these end record fields must either hold its marker or agree with the zip64 value, so
  // that two readers cannot see different directories in one archive.
  if (end.total_records != 0xFFFF && end.total_records != total) return fail(kMsgZipStructure);
  if (end.disk_records != 0xFFFF && end.disk_records != disk_records) return fail(kMsgZipStructure);
  if (end.cd_size != 0xFFFFFFFF && end.cd_size != size) return fail(kMsgZipStructure);
  if (end.cd_offset != 0xFFFFFFFF && end.cd_offset != offset) return fail(kMsgZipStructure);
  if (disk_records != total) return fail(kMsgZipStructure);
  if (total > kMaxZipEntries) return fail(kMsgTooManyEntries);
  return Directory{total, size, offset, z};
}

Result<Directory, std::string> read_plain(std::uint64_t end_offset, const EndRecord& end) {
  // A marker value without a zip64 locator leaves the real number unknown, so the archive is
  // refused rather than the marker taken as a count or offset.
  if (end.disk == 0xFFFF || end.cd_disk == 0xFFFF || end.disk_records == 0xFFFF ||
      end.total_records == 0xFFFF || end.cd_size == 0xFFFFFFFF || end.cd_offset == 0xFFFFFFFF)
    return fail(kMsgZipStructure);
  if (end.disk != 0 || end.cd_disk != 0) return fail(kMsgZipStructure);
  if (end.disk_records != end.total_records) return fail(kMsgZipStructure);
  if (end.total_records > kMaxZipEntries) return fail(kMsgTooManyEntries);
  return Directory{end.total_records, end.cd_size, end.cd_offset, end_offset};
}

}  // namespace

Result<void, std::string> read_exact_at(int fd, std::uint64_t offset, std::string& buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // Keeps offset + done within off_t, since the cast for pread could otherwise give a negative
    // offset.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - done)
      return fail(kMsgZipUnreadable);
    ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done,
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(kMsgZipUnreadable);
    }
    // End of file before the buffer is full. Without this return the loop would never end, as done
    // would stop growing.
    if (n == 0) return fail(kMsgZipUnreadable);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<ZipPrecheck, std::string> check_zip_archive(int fd, std::uint64_t file_size,
                                                   std::uint64_t max_file, std::uint64_t max_set) {
  if (file_size < kEndBytes) return fail(kMsgZipUnreadable);
  const std::uint64_t tail_size = std::min(file_size, kEndSearchBytes);
  std::string tail(static_cast<std::size_t>(tail_size), '\0');
  KAVRIN_TRY(read_exact_at(fd, file_size - tail_size, tail));

  // The record nearest the end whose comment reaches exactly to the end of
  // the file; a signature inside a comment does not qualify.
  std::optional<std::size_t> found;
  // Starts at the last offset where 22 bytes still fit and includes offset 0: a tail of exactly 22
  // bytes is tested once. In a 100-byte file with an 8-byte comment the record is at 70, because
  // 100 - 70 - 22 = 8.
  for (std::size_t c = tail.size() - kEndBytes + 1; c-- > 0;) {
    if (le32(tail, c) == kSigEnd && le16(tail, c + 20) == tail.size() - c - kEndBytes) {
      found = c;
      break;
    }
  }
  if (!found) return fail(kMsgZipUnreadable);
  const std::size_t c = *found;
  // Turns the tail index into a file offset. For a 70000-byte file without a comment, 70000 -
  // 65557 + 65535 = 69978, which is 22 bytes before the end.
  const std::uint64_t end_offset = file_size - tail_size + c;
  EndRecord end{le16(tail, c + 4), le16(tail, c + 6),  le16(tail, c + 8),
                le16(tail, c + 10), le32(tail, c + 12), le32(tail, c + 16)};

  bool zip64 = false;
  // The locator, if present, lies directly before the end record. Once its signature is seen the
  // zip64 path is binding: an error there fails the archive and does not fall back to the plain
  // fields.
  if (end_offset >= kLocatorBytes) {
    std::string sig(4, '\0');
    KAVRIN_TRY(read_exact_at(fd, end_offset - kLocatorBytes, sig));
    zip64 = le32(sig, 0) == kSigLocator;
  }
  Directory dir = zip64 ? KAVRIN_TRY(read_zip64(fd, end_offset, end)) : KAVRIN_TRY(read_plain(end_offset, end));

  // Must come before the directory is allocated, because the size is still just a number taken
  // from the file.
  if (dir.size > kMaxCentralDirectoryBytes) return fail(kMsgZipStructure);
  // Equality refuses a gap or overlap before the end record, and also an archive with bytes put in
  // front of it whose offsets were not adjusted.
  if (dir.offset > kU64Max - dir.size || dir.offset + dir.size != dir.required_end)
    return fail(kMsgZipStructure);
  // Both readers have capped entries at kMaxZipEntries, so the product cannot overflow.
  if (dir.size < kCentralBytes * dir.entries) return fail(kMsgZipStructure);
  std::string central(static_cast<std::size_t>(dir.size), '\0');
  KAVRIN_TRY(read_exact_at(fd, dir.offset, central));

  ZipPrecheck result;
  result.central.reserve(static_cast<std::size_t>(dir.entries));
  std::uint64_t found_headers =
      KAVRIN_TRY(scan_central_directory(central, dir.entries, max_file, max_set, &result.central));
  // Catches too few headers; the scan itself refuses one too many.
  if (found_headers != dir.entries) return fail(kMsgZipStructure);
  result.entries = dir.entries;
  result.view_end = end_offset + kEndBytes;
  return result;
}

Result<std::uint64_t, std::string> scan_central_directory(std::string_view bytes,
                                                          std::uint64_t expected,
                                                          std::uint64_t max_file,
                                                          std::uint64_t max_set,
                                                          std::vector<CentralEntry>* out) {
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  std::size_t p = 0;
  while (p < bytes.size()) {
    const std::size_t left = bytes.size() - p;
    // The length test comes first so that the signature and the fixed fields are read inside
    // bytes.
    if (left < kCentralBytes || le32(bytes, p) != kSigCentral) return fail(kMsgZipStructure);
    const std::size_t name_len = le16(bytes, p + 28);
    const std::size_t extra_len = le16(bytes, p + 30);
    const std::size_t comment_len = le16(bytes, p + 32);
    // An empty name is refused. The sum test keeps the extra field and the next p within bytes.
    if (name_len < 1 || name_len > 1024 || extra_len > 4096 || comment_len > 1024 ||
        kCentralBytes + name_len + extra_len + comment_len > left)
      return fail(kMsgZipStructure);
    const std::uint16_t flags = le16(bytes, p + 8);
    const std::uint16_t method = le16(bytes, p + 10);
    // Bit 0 marks an encrypted entry. Method 0 is stored and 8 is deflate.
    if ((flags & 1) != 0 || (method != 0 && method != 8)) return fail(kMsgZipMethod);

    // The first Zip64 extended information block, if any.
    std::string_view extra = bytes.substr(p + kCentralBytes + name_len, extra_len);
    std::string_view zip64;
    for (std::size_t q = 0; q + 4 <= extra.size();) {
      const std::size_t len = le16(extra, q + 2);
      // A block that runs past the extra field ends the search without an error; the archive fails
      // only if a size below needs the zip64 block.
      if (len > extra.size() - q - 4) break;
      if (le16(extra, q) == 0x0001) {
        zip64 = extra.substr(q + 4, len);
        break;
      }
      q += 4 + len;
    }
    std::uint64_t uncompressed = le32(bytes, p + 24);
    std::uint64_t compressed = le32(bytes, p + 20);
    std::size_t used = 0;
    // The zip64 block holds only the values whose 32-bit field is the marker, uncompressed first.
    // With both marked, compressed is at byte 8 and 16 bytes are needed; with only compressed
    // marked, it is at byte 0.
    if (uncompressed == 0xFFFFFFFF) {
      if (zip64.size() < used + 8) return fail(kMsgZipStructure);
      uncompressed = le64(zip64, used);
      used += 8;
    }
    if (compressed == 0xFFFFFFFF) {
      if (zip64.size() < used + 8) return fail(kMsgZipStructure);
      compressed = le64(zip64, used);
      used += 8;
    }
    total = add_saturating(total, uncompressed);
    // The sum is tested at each header: with max_set 100, entries of 60 and 50 fail at the second,
    // where total is 110.
    if (uncompressed > max_file || compressed > max_set || total > max_set)
      return fail(kMsgFileTooLarge);
    // Tested before the append, so out never gains more than expected headers.
    if (count == expected) return fail(kMsgZipStructure);

    if (out != nullptr) {
      // Unix hosts (3) and macOS (19) keep the file type in the high half of
      // the external attributes.
      const unsigned host = le16(bytes, p + 4) >> 8;
      const std::uint32_t mode = le32(bytes, p + 38) >> 16;
      const bool symlink = (host == 3 || host == 19) && (mode & S_IFMT) == S_IFLNK;
      out->push_back(CentralEntry{std::string(bytes.substr(p + kCentralBytes, name_len)), symlink,
                                  uncompressed});
    }
    ++count;
    p += kCentralBytes + name_len + extra_len + comment_len;
  }
  return count;
}

std::int64_t ZipView::read(void* buffer, std::uint64_t n) {
  // Relies on pos_ <= end_, which read and seek both keep; otherwise the subtraction would wrap.
  const std::uint64_t want = std::min(n, end_ - pos_);
  auto* out = static_cast<char*>(buffer);
  std::uint64_t done = 0;
  while (done < want) {
    ssize_t got = ::pread(fd_.get(), out + done, static_cast<std::size_t>(want - done),
                          static_cast<off_t>(pos_ + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      // pos_ has not moved yet, so bytes fetched earlier in this call are not counted as
      // delivered.
      return -1;
    }
    if (got == 0) break;  // the file shrank; the reader sees a short archive
    done += static_cast<std::uint64_t>(got);
  }
  // The comment length field (offsets end - 2 and end - 1) reads as zero.
  for (std::uint64_t i = 0; i < done; ++i)
    if (pos_ + i + 2 >= end_) out[i] = 0;
  pos_ += done;
  return static_cast<std::int64_t>(done);
}

bool ZipView::seek(std::int64_t offset, int whence) {
  std::int64_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<std::int64_t>(pos_); break;
    case SEEK_END: base = static_cast<std::int64_t>(end_); break;
    default: return false;
  }
  // Only a positive offset can overflow here, as base is not negative.
  if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)) return false;
  std::int64_t target = base + offset;
  // A target equal to end_ is allowed, and the next read then returns 0.
  if (target < 0 || static_cast<std::uint64_t>(target) > end_) return false;
  pos_ = static_cast<std::uint64_t>(target);
  return true;
}

ZipView open_zip_view(platform::UniqueFd fd, std::uint64_t end) {
  // Positioned reads leave the file offset alone; the view keeps its own
  // position, starting at 0.
  return ZipView(std::move(fd), end);
}

}  // namespace kavrin::ingest
