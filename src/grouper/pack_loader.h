// load_pack: pack bytes to GrouperTables. A pure function of its input; no
// I/O. Thread-safe (no shared state).
#pragma once

#include <cstdint>
#include <span>

#include "grouper/grouper_tables.h"
#include "grouper/pack_error.h"
#include "grouper/pack_section.h"
#include "platform/result.h"

namespace kavrin::grouper {

// Bounds on what a pack may make the loader read or hold. The format itself
// sets none; these keep a damaged or hostile pack from exhausting memory.
// Every count in the section stream is checked against the inflated bytes
// that may still follow (max_inflated_bytes minus those read) before
// anything is reserved, and element data is read in bounded chunks so that
// memory follows the data actually present. Text cells, held as string
// objects, are limited to max_inflated_bytes / sizeof(std::string) in all.
struct PackLimits {
  std::uint64_t max_file_bytes = std::uint64_t{256} << 20;     // 256 MiB
  std::uint64_t max_inflated_bytes = std::uint64_t{1} << 30;   // 1 GiB
};

// Failure texts, in the order the checks occur.
inline constexpr const char* kNotAPack = "not a Kavrin DKV3 pack";
inline constexpr const char* kPackTruncated = "pack truncated";
// A pack (or a count inside it) beyond PackLimits.
inline constexpr const char* kPackTooLarge = "pack exceeds the size limits";

// Checks the header, deciphers the payload part by part into a private
// buffer as the inflater needs it and reads the section stream from the
// inflater, stopping after the last declared section
// (trailing inflated data is not checked). Failures: "not a Kavrin DKV3
// pack", "unsupported pack version {}", "pack truncated" (inflated data ends
// early or the compressed data is damaged), "unknown pack section kind {}",
// "unknown pack column type {}", and kPackTooLarge.
Result<SectionMap, PackError> read_pack_sections(std::span<const std::uint8_t> bytes,
                                                 const PackLimits& limits = {});

// read_pack_sections, then build_tables on the sections.
Result<GrouperTables, PackError> load_pack(std::span<const std::uint8_t> bytes,
                                           const PackLimits& limits = {});

}  // namespace kavrin::grouper
