#include "grouper/pack_loader.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "grouper/build_tables.h"
#include "grouper/internal/text.h"
#include "grouper/pack_format.h"
#include "platform/cpu_count.h"
#include "platform/large_block.h"

namespace kavrin::grouper {
namespace {

enum class ReadStatus { kOk, kTruncated, kTooLarge };

PackError error_of(ReadStatus s) {
  return PackError{s == ReadStatus::kTooLarge ? kPackTooLarge : kPackTruncated};
}

// Reads the inflated section stream sequentially through a 64 KiB buffer.
// The enciphered payload is deciphered 1 MiB at a time as the inflater asks
// for it, so neither a deciphered copy of the payload nor the inflated
// stream is ever held whole.
class InflateReader {
 public:
  InflateReader(std::span<const std::uint8_t> enciphered, const PackNonce& nonce,
                std::uint64_t max_bytes)
      : enciphered_(enciphered),
        nonce_(nonce),
        // Both buffers share one huge-page block: filled page by page they
        // would cost a fault per 4 KiB, several hundred on every load.
        block_(static_cast<std::uint8_t*>(platform::allocate_large_block(kBlockBytes))),
        input_(block_),
        buffer_(block_ + kInputBytes),
        max_bytes_(max_bytes) {
    std::memset(&zs_, 0, sizeof zs_);
    ok_ = inflateInit(&zs_) == Z_OK;
  }
  ~InflateReader() {
    if (ok_) inflateEnd(&zs_);
    platform::free_large_block(block_, kBlockBytes);
  }
  InflateReader(const InflateReader&) = delete;
  InflateReader& operator=(const InflateReader&) = delete;

  // Text cells are held as std::string objects, which are larger than their
  // 4-byte length in the stream: their number is bounded too, so that a
  // stream of empty texts cannot hold more memory than the cap in objects.
  bool add_text_cells(std::uint64_t count) {
    if (count > max_bytes_ / sizeof(std::string) - text_cells_) return false;
    text_cells_ += count;
    return true;
  }

  // Bytes that may still be read before the inflated-size cap.
  std::uint64_t budget() const { return max_bytes_ - consumed_; }

  // True when `count` items of at least `item_size` bytes each can still fit
  // under the cap; checked before anything is reserved for them.
  bool fits(std::uint64_t count, std::uint64_t item_size) const {
    return count <= budget() / item_size;
  }

  // The bytes inflated and not yet read: a caller may take them in place
  // (consume) instead of copying them out through read().
  std::size_t buffered() const { return end_ - pos_; }
  const std::uint8_t* cursor() const { return buffer_ + pos_; }
  // Requires: n <= buffered() and n <= budget().
  void consume(std::size_t n) {
    pos_ += n;
    consumed_ += n;
  }

  ReadStatus read(void* out, std::size_t n) {
    if (n > budget()) return ReadStatus::kTooLarge;
    auto* dst = static_cast<std::uint8_t*>(out);
    while (n > 0) {
      if (pos_ == end_) {
        // Large reads inflate straight into their destination.
        if (n >= kBufferBytes) {
          std::size_t k = 0;
          ReadStatus s = inflate_into(dst, n, k);
          if (s != ReadStatus::kOk) return s;
          dst += k;
          n -= k;
          consumed_ += k;
          continue;
        }
        std::size_t k = 0;
        ReadStatus s = inflate_into(buffer_, kBufferBytes, k);
        if (s != ReadStatus::kOk) return s;
        pos_ = 0;
        end_ = k;
      }
      std::size_t k = std::min(n, end_ - pos_);
      std::memcpy(dst, buffer_ + pos_, k);
      pos_ += k;
      dst += k;
      n -= k;
      consumed_ += k;
    }
    return ReadStatus::kOk;
  }

  template <class T>
  ReadStatus read_le(T& value) {
    std::uint8_t b[sizeof(T)];
    ReadStatus s = read(b, sizeof b);
    if (s != ReadStatus::kOk) return s;
    std::make_unsigned_t<T> v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      v |= static_cast<std::make_unsigned_t<T>>(b[i]) << (8 * i);
    }
    std::memcpy(&value, &v, sizeof v);
    return ReadStatus::kOk;
  }

 private:
  // Inflates up to `capacity` bytes (at least one) into `dst`; `produced`
  // receives the count.
  ReadStatus inflate_into(std::uint8_t* dst, std::size_t capacity, std::size_t& produced) {
    if (!ok_ || done_) return ReadStatus::kTruncated;
    capacity = std::min<std::size_t>(capacity, std::size_t{1} << 30);
    zs_.next_out = dst;
    zs_.avail_out = static_cast<uInt>(capacity);
    while (zs_.avail_out == capacity) {
      if (zs_.avail_in == 0) refill();
      int rc = inflate(&zs_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        done_ = true;
        break;
      }
      // Z_BUF_ERROR here means the input ended inside the stream.
      if (rc != Z_OK) return ReadStatus::kTruncated;
    }
    produced = capacity - zs_.avail_out;
    return produced > 0 ? ReadStatus::kOk : ReadStatus::kTruncated;
  }

  // Deciphers the next part of the payload into the inflater's input. At
  // the end of the payload the input stays empty, and the inflater reports
  // a stream that ends early.
  void refill() {
    const std::size_t n = std::min(kInputBytes, enciphered_.size() - deciphered_);
    if (n == 0) return;
    std::memcpy(input_, enciphered_.data() + deciphered_, n);
    decipher(std::span<std::uint8_t>(input_, n), deciphered_ / kKeystreamBlock);
    deciphered_ += n;
    zs_.next_in = input_;
    zs_.avail_in = static_cast<uInt>(n);
  }

  // The keystream costs a SHA-256 per 32 bytes, more than inflating the
  // part: a large part is shared out among a few threads (each keystream
  // block depends only on its number). Without threads the calling thread
  // does it all.
  void decipher(std::span<std::uint8_t> part, std::uint64_t first_block) const {
    const std::size_t blocks = (part.size() + kKeystreamBlock - 1) / kKeystreamBlock;
    const std::size_t threads = std::min<std::size_t>(
        {platform::usable_cpus(), kMaxDecipherThreads,
         part.size() / kMinBytesPerThread});
    if (threads < 2) {
      apply_pack_keystream(part, pack_key(), nonce_, first_block);
      return;
    }
    const std::size_t per = (blocks + threads - 1) / threads * kKeystreamBlock;
    auto piece = [&](std::size_t i) {
      const std::size_t begin = std::min(part.size(), i * per);
      apply_pack_keystream(part.subspan(begin, std::min(per, part.size() - begin)), pack_key(),
                           nonce_, first_block + begin / kKeystreamBlock);
    };
    // Piece 0 is the calling thread's.
    std::vector<std::thread> helpers;
    try {
      helpers.reserve(threads - 1);
      for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(piece, i);
    } catch (...) {
      // No thread to be had: the pieces not started are done here.
    }
    piece(0);
    for (std::size_t i = helpers.size() + 1; i < threads; ++i) piece(i);
    for (std::thread& h : helpers) h.join();
  }

  // A whole number of keystream blocks per part.
  static constexpr std::size_t kKeystreamBlock = 32;
  static constexpr std::size_t kInputBytes = std::size_t{1} << 20;
  static_assert(kInputBytes % kKeystreamBlock == 0);
  static constexpr std::size_t kMaxDecipherThreads = 4;
  // Below this a thread costs more to start than it saves.
  static constexpr std::size_t kMinBytesPerThread = std::size_t{128} << 10;

  z_stream zs_;
  std::span<const std::uint8_t> enciphered_;
  PackNonce nonce_;
  std::size_t deciphered_ = 0;
  static constexpr std::size_t kBufferBytes = std::size_t{64} << 10;
  static constexpr std::size_t kBlockBytes = kInputBytes + kBufferBytes;
  std::uint8_t* block_;   // input_ then buffer_
  std::uint8_t* input_;   // kInputBytes
  std::uint8_t* buffer_;  // kBufferBytes
  bool ok_ = false;
  bool done_ = false;
  std::size_t pos_ = 0, end_ = 0;
  std::uint64_t consumed_ = 0;
  std::uint64_t text_cells_ = 0;
  std::uint64_t max_bytes_;
};

#define READ(expr)                                     \
  do {                                                 \
    ReadStatus read_status_ = (expr);                  \
    if (read_status_ != ReadStatus::kOk) return err(error_of(read_status_)); \
  } while (0)

// Elements read per chunk, so that a large declared count reserves memory
// only as its data actually arrives.
constexpr std::size_t kReadChunkBytes = std::size_t{1} << 20;
// Reserved at most before an array's data has arrived.
constexpr std::uint64_t kReserveBytes = std::uint64_t{16} << 20;

// The `len` bytes of a text whose length was read (and checked).
Result<std::string, PackError> read_text_body(InflateReader& in, std::uint32_t len) {
  std::string raw;
  for (std::size_t done = 0; done < len;) {
    std::size_t k = std::min<std::size_t>(len - done, kReadChunkBytes);
    raw.resize(done + k);
    READ(in.read(raw.data() + done, k));
    done += k;
  }
  if (!internal::is_valid_utf8(raw)) raw = internal::utf8_lossy(raw);
  return raw;
}

Result<std::string, PackError> read_text(InflateReader& in) {
  std::uint32_t len = 0;
  READ(in.read_le(len));
  if (!in.fits(len, 1)) return err(PackError{kPackTooLarge});
  return read_text_body(in, len);
}

// Reads one text and appends it to `cells`.
Result<void, PackError> read_text_cell(InflateReader& in, TextCells& cells) {
  // Nearly every cell lies whole in the inflated buffer, within the size
  // cap: it is copied once from there. Otherwise the general path below
  // reads it (and reports what does not fit).
  if (in.buffered() >= 4) {
    const std::uint8_t* at = in.cursor();
    const std::uint32_t n = static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
                            (static_cast<std::uint32_t>(at[2]) << 16) |
                            (static_cast<std::uint32_t>(at[3]) << 24);
    if (in.buffered() - 4 >= n && in.budget() >= std::uint64_t{n} + 4) {
      char* dst = cells.append_raw(n);
      if (n > 0) std::memcpy(dst, at + 4, n);
      in.consume(4 + std::size_t{n});
      std::string_view raw(dst, n);
      if (!internal::is_valid_utf8(raw)) cells.replace_last(internal::utf8_lossy(raw));
      return {};
    }
  }
  std::uint32_t len = 0;
  READ(in.read_le(len));
  if (!in.fits(len, 1)) return err(PackError{kPackTooLarge});
  if (len > kReadChunkBytes) {
    // Long texts go through read_text's chunked path.
    std::string text = KAVRIN_TRY(read_text_body(in, len));
    cells.push_back(text);
    return {};
  }
  char* dst = cells.append_raw(len);
  READ(in.read(dst, len));
  std::string_view raw(dst, len);
  if (!internal::is_valid_utf8(raw)) cells.replace_last(internal::utf8_lossy(raw));
  return {};
}

// Reads `count` little-endian elements, in chunks so that memory grows only
// as the data actually arrives.
template <class Array>
Result<Array, PackError> read_array(InflateReader& in, std::uint64_t count) {
  using T = typename Array::value_type;
  static_assert(std::endian::native == std::endian::little,
                "the pack stores little-endian values; a big-endian host needs a byte swap here");
  if (!in.fits(count, sizeof(T))) return err(PackError{kPackTooLarge});
  Array out;
  // A count of a plausible size is reserved at once, so that the array is
  // not copied as it grows; beyond that memory follows the data that came.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, kReserveBytes / sizeof(T))));
  constexpr std::size_t kChunk = kReadChunkBytes / sizeof(T);
  for (std::uint64_t done = 0; done < count;) {
    std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kChunk));
    out.resize(static_cast<std::size_t>(done) + k);
    READ(in.read(out.data() + done, k * sizeof(T)));
    done += k;
  }
  return out;
}

Result<PackTable, PackError> read_table(InflateReader& in) {
  PackTable table;
  std::uint32_t columns = 0;
  READ(in.read_le(table.rows));
  READ(in.read_le(columns));
  // A header is at least a 4-byte name length and a type byte.
  if (!in.fits(columns, 5)) return err(PackError{kPackTooLarge});
  std::vector<std::uint8_t> types;
  table.columns.reserve(std::min<std::uint32_t>(columns, 4096));
  for (std::uint32_t i = 0; i < columns; ++i) {
    PackColumn column;
    column.name = KAVRIN_TRY(read_text(in));
    std::uint8_t type = 0;
    READ(in.read_le(type));
    types.push_back(type);
    table.columns.push_back(std::move(column));
  }
  for (std::uint32_t i = 0; i < columns; ++i) {
    switch (static_cast<PackColumnType>(types[i])) {
      case PackColumnType::kText: {
        // Each text is at least its 4-byte length.
        if (!in.fits(table.rows, 4) || !in.add_text_cells(table.rows)) {
          return err(PackError{kPackTooLarge});
        }
        TextCells texts;
        // Bounded by the text-cell limit just checked.
        texts.reserve(table.rows);
        for (std::uint32_t r = 0; r < table.rows; ++r) KAVRIN_TRY(read_text_cell(in, texts));
        table.columns[i].data = std::move(texts);
        break;
      }
      case PackColumnType::kI64:
        table.columns[i].data = KAVRIN_TRY(read_array<TableArray<std::int64_t>>(in, table.rows));
        break;
      case PackColumnType::kF64:
        table.columns[i].data = KAVRIN_TRY(read_array<TableArray<double>>(in, table.rows));
        break;
      default:
        return err(PackError{"unknown pack column type " + std::to_string(types[i])});
    }
  }
  return table;
}

Result<SectionMap, PackError> read_stream(InflateReader& in) {
  SectionMap sections;
  std::uint32_t count = 0;
  READ(in.read_le(count));
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name = KAVRIN_TRY(read_text(in));
    std::uint8_t kind = 0;
    READ(in.read_le(kind));
    PackSection section;
    switch (static_cast<PackSectionKind>(kind)) {
      case PackSectionKind::kBytes: {
        std::uint64_t n = 0;
        READ(in.read_le(n));
        section = KAVRIN_TRY(read_array<PackBytes>(in, n));
        break;
      }
      case PackSectionKind::kU64: {
        std::uint64_t n = 0;
        READ(in.read_le(n));
        section = KAVRIN_TRY(read_array<TableArray<std::uint64_t>>(in, n));
        break;
      }
      case PackSectionKind::kU32: {
        std::uint64_t n = 0;
        READ(in.read_le(n));
        section = KAVRIN_TRY(read_array<TableArray<std::uint32_t>>(in, n));
        break;
      }
      case PackSectionKind::kTable:
        section = KAVRIN_TRY(read_table(in));
        break;
      default:
        return err(PackError{"unknown pack section kind " + std::to_string(kind)});
    }
    sections.insert_or_assign(std::move(name), std::move(section));
  }
  return sections;
}

#undef READ

}  // namespace

Result<SectionMap, PackError> read_pack_sections(std::span<const std::uint8_t> bytes,
                                                 const PackLimits& limits) {
  if (bytes.size() < kPackHeaderSize ||
      !std::equal(kPackMagic.begin(), kPackMagic.end(), bytes.begin())) {
    return err(PackError{kNotAPack});
  }
  unsigned version = bytes[4] | (unsigned{bytes[5]} << 8);
  if (version != kPackVersion) {
    return err(PackError{"unsupported pack version " + std::to_string(version)});
  }
  if (bytes.size() > limits.max_file_bytes || bytes.size() > 0xFFFFFFFFu) {
    return err(PackError{kPackTooLarge});
  }
  PackNonce nonce;
  std::copy(bytes.begin() + 6, bytes.begin() + 6 + kPackNonceSize, nonce.begin());
  InflateReader in(bytes.subspan(kPackHeaderSize), nonce, limits.max_inflated_bytes);
  // The text of the sections lives until the tables are built from it.
  BulkAllocationScope bulk;
  return read_stream(in);
}

Result<GrouperTables, PackError> load_pack(std::span<const std::uint8_t> bytes,
                                           const PackLimits& limits) {
  SectionMap sections = KAVRIN_TRY(read_pack_sections(bytes, limits));
  return build_tables(std::move(sections));
}

}  // namespace kavrin::grouper
