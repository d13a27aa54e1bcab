// A small ZIP writer for the archive tests. It writes honest archives and,
// on request, lying ones: a declared size other than the data's, an
// encryption flag, an unknown method, a symbolic-link entry, a zip64 end
// record, bytes appended after the comment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavrin::ingest::testing {

struct ZipEntrySpec {
  ZipEntrySpec() = default;
  ZipEntrySpec(std::string name, std::string data, std::uint16_t method = 8, std::uint16_t flags = 0,
               std::optional<std::uint64_t> declared_size = std::nullopt)
      : name(std::move(name)), data(std::move(data)), method(method), flags(flags),
        declared_size(declared_size) {}

  std::string name;
  std::string data;
  // 0 stored, 8 deflate; anything else is written as given (data stored).
  std::uint16_t method = 8;
  std::uint16_t flags = 0;
  // Declared uncompressed size, in both headers, when not the data's.
  std::optional<std::uint64_t> declared_size;
  // Unix host with the symbolic-link file type in the external attributes.
  bool symlink = false;
  // Sizes in a Zip64 extended information block (0xFFFFFFFF in the fields).
  bool zip64_sizes = false;
};

struct ZipOptions {
  static ZipOptions with_comment(std::string text) {
    ZipOptions o;
    o.comment = std::move(text);
    return o;
  }
  static ZipOptions with_zip64_end() {
    ZipOptions o;
    o.zip64_end = true;
    return o;
  }
  static ZipOptions announcing(std::uint64_t n) {
    ZipOptions o;
    o.announced_entries = n;
    return o;
  }

  std::string comment;
  // Write a zip64 end record and locator, with all-ones fields in the end record.
  bool zip64_end = false;
  // Entry count written into the end records, when not the real one.
  std::optional<std::uint64_t> announced_entries;
};

std::string make_zip(const std::vector<ZipEntrySpec>& entries, const ZipOptions& options = {});

// Raw deflate of `data`.
std::string deflate_raw(const std::string& data);

}  // namespace kavrin::ingest::testing
