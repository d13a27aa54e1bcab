// The record file of the request journal: "KV1J", the byte 0x01, then the
// protection blob of the record's compact JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kavrin::storage {

inline constexpr std::string_view kJournalMagic = "KV1J";
inline constexpr unsigned char kJournalFileVersion = 0x01;
inline constexpr std::size_t kJournalHeaderSize = 5;
// The whole file, and the JSON inside it, are at most 16 MiB.
inline constexpr std::uint64_t kMaxJournalFileSize = 16'777'216;
inline constexpr std::uint64_t kMaxJournalJsonSize = 16'777'216;
inline constexpr std::uint64_t kMaxJournalBlobSize = kMaxJournalFileSize - kJournalHeaderSize;
// The protection cap of journal files and interrupted-run markers.
inline constexpr std::uint64_t kJournalProtectionCap = 16'777'216;
// Record formats this version can read; writers write the last.
inline constexpr std::uint32_t kMinJournalFormat = 1;
inline constexpr std::uint32_t kJournalFormat = 4;

}  // namespace kavrin::storage
