// Tagged protected files: a 25-byte tag (24 ASCII characters and one zero
// byte) followed by the content's protection blob. Files without the tag are
// older plain files and read as their bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace kavrin::storage {

inline constexpr std::string_view kProtectedTag{"Ycrkkg-umsrubrb-ewvvn-l7\0", 25};
// Room over the content limit for the tag and the protection's overhead;
// also the slack of the protection cap.
inline constexpr std::uint64_t kProtectedSlack = 65'536;
inline constexpr std::string_view kClinicalLockName = ".clinical.lock";
inline constexpr std::string_view kClinicalTempSuffix = ".clinical.tmp";

// Content limits of the protected folders.
inline constexpr std::uint64_t kSessionsLimit = 268'435'456;
inline constexpr std::uint64_t kUnzippedLimit = 67'108'864;
inline constexpr std::uint64_t kUnzipManifestLimit = 10'240'000;

}  // namespace kavrin::storage
