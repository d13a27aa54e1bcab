// The ZIP reader of the archive import: libzip, opened on a ZipView and
// reading through it only. Entry data is inflated in a loop into a buffer
// bounded by the caller, so an entry that inflates to more than it declares
// costs no more memory than its declared size plus one byte.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ingest/zip_meta.h"
#include "platform/result.h"

namespace kavrin::ingest::internal {

class ZipReader {
 public:
  // Opens libzip read-only on `view`. Any failure: kMsgZipUnreadable.
  static Result<ZipReader, std::string> open(ZipView view);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  std::uint64_t entry_count() const;

  // The name bytes as libzip reports them, unconverted; none on error.
  std::optional<std::string> raw_name(std::uint64_t index) const;

  // The uncompressed size the central directory declares; none on error.
  std::optional<std::uint64_t> declared_size(std::uint64_t index) const;

  // The entry's inflated data, which must be exactly `expected` bytes: at
  // most expected + 1 bytes are ever inflated. A reader error (a damaged
  // stream, a wrong checksum) or any other length: kMsgZipUnreadable.
  Result<std::string, std::string> read_exact(std::uint64_t index, std::uint64_t expected) const;

  // Opaque; public only so that libzip's source callback can reach it.
  struct State;

 private:
  explicit ZipReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kavrin::ingest::internal
