// Recorded grouping outcomes: the SHA-256 of every field of the GroupResult
// of a fixed stream of generated admissions, as the grouper gave them before
// its speed work. The property test and the benchmark program group the same
// streams again and compare, so any change of any result is caught.
//
// The digests depend on the pack: they are kept for the built-in packs made
// from the real Thai DRG 6.3 tables and from the demo tables, recognised by
// the SHA-256 of the pack's bytes. Another pack (other tables, another pack
// key) has no recorded digest, and the comparison is skipped.
// Header-only so that the benchmark program can share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "grouper/grouper_tables.h"
#include "platform/sha256.h"
#include "random_admissions.h"

namespace kavrin::grouper::testing {

// Every field of a result, doubles in their shortest exact form.
inline void append_result_line(std::string& out, const GroupResult& r) {
  fmt::format_to(std::back_inserter(out), "{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}\n", r.drg,
                 r.drg_name, r.mdc, fmt::join(r.errors, "/"), fmt::join(r.warnings, "/"), r.rw,
                 r.rw0d, r.adjrw, r.wtlos, r.ot, r.pcl, r.los, r.error_code, r.warning_mask,
                 r.valid);
}

// The admission streams with recorded outcomes.
enum class Stream { kMalformed, kRealistic, kValid };

struct RecordedDigest {
  std::string_view pack;  // the first 16 hexadecimal digits of its SHA-256
  Stream stream;
  std::uint64_t seed;
  int count;
  std::string_view sha256;
};

// The built-in pack's fingerprint, as in the table below.
inline std::string builtin_pack_fingerprint() {
  auto pack = builtin_pack();
  return platform::sha256_hex(
             std::string_view(reinterpret_cast<const char*>(pack.data()), pack.size()))
      .substr(0, 16);
}

inline constexpr RecordedDigest kRecordedDigests[] = {
    {"4f45d28f1b583b6a", Stream::kMalformed, 20260701, 5000,
     "59660564e6d247bb72b62adad03b44329dea10145a9dd6e6bdc5895ee749d8db"},
    {"4f45d28f1b583b6a", Stream::kValid, 20260702, 1000,
     "3c221c00d1469975dd1419b3d555da980cb206fe952cef2811b8e0446cea0459"},
    {"4f45d28f1b583b6a", Stream::kMalformed, 7, 1000000,
     "22e1fff93676d3ca2e424850189cf8f103d456d2a6832c601968b103c148320f"},
    {"4f45d28f1b583b6a", Stream::kValid, 7, 1000000,
     "ae86849cb1e0869b18812c06b100a558a74f87fbe6c6a895536b9b89cb5cafa4"},
    {"54fe5d85ec14292a", Stream::kMalformed, 20260701, 5000,
     "ad60dc9006a114a29fe09e621e30535aa8af3bdf12e57d959ecdbaffec6183c2"},
    {"54fe5d85ec14292a", Stream::kValid, 20260702, 1000,
     "3ddaae9362dfc4fc50b11b6bc76a8353df67cd6a8771920314c1165f3828b9ee"},
};

// The recorded digest of a stream for the built-in pack, if any.
inline std::optional<std::string_view> recorded_digest(Stream stream, std::uint64_t seed, int count) {
  const std::string pack = builtin_pack_fingerprint();
  for (const RecordedDigest& d : kRecordedDigests)
    if (d.pack == pack && d.stream == stream && d.seed == seed && d.count == count) return d.sha256;
  return std::nullopt;
}

// Groups `count` admissions of the stream and returns the digest of their
// results. `check`, when given, sees every record and its result.
template <class Check>
std::string stream_digest(const GrouperTables& t, Stream stream, std::uint64_t seed, int count,
                          Check&& check) {
  std::string lines, chunks;
  RandomAdmissions random(t, seed, stream == Stream::kRealistic);
  std::optional<ValidAdmissions> valid;
  if (stream == Stream::kValid) valid.emplace(t, seed);
  for (int i = 0; i < count; ++i) {
    records::Record rec = valid ? valid->next() : random.next();
    GroupResult r = group(make_group_case(rec), t);
    check(rec, r);
    append_result_line(lines, r);
    // Digests of 1000 lines at a time keep the memory small.
    if ((i + 1) % 1000 == 0 || i + 1 == count) {
      chunks += platform::sha256_hex(lines);
      lines.clear();
    }
  }
  return platform::sha256_hex(chunks);
}

}  // namespace kavrin::grouper::testing
