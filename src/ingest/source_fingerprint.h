// One SHA-256 text over all source files of a claim, so that the system can
// tell whether the claim tables changed between two moments.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "platform/result.h"

namespace kavrin::ingest {

// Cap on each source file's content.
inline constexpr std::uint64_t kFingerprintFileCap = 67'108'864;

// 64 lowercase hex digits: SHA-256 over, for each kind in ascending byte
// order, the kind's bytes, one 0x00 byte and the 32-byte SHA-256 of the
// file's content. Any source that cannot be read whole (missing, not a plain
// file, over the cap) fails the whole computation with "อ่านไฟล์ต้นทางไม่ได้".
Result<std::string, std::string> fingerprint_source_files(
    const std::map<std::string, std::filesystem::path>& sources);

}  // namespace kavrin::ingest
