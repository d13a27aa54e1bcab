// The layout of "service-credentials.bin": the tag, one zero byte, then a
// data-protection blob running to the end of the file, whose plaintext is
// {"endpoint":E,"token":T} as compact UTF-8 JSON.
#pragma once

#include <cstdint>
#include <string_view>

namespace kavrin::service {

inline constexpr std::string_view kCredentialsFileName = "service-credentials.bin";
inline constexpr std::string_view kCredentialsTag = "KV1-service-credentials-v1";
// The tag and its zero byte.
inline constexpr std::size_t kCredentialsHeaderBytes = kCredentialsTag.size() + 1;
inline constexpr std::uint64_t kMaxCredentialsFileBytes = 65'536;
inline constexpr std::uint64_t kCredentialsProtectCap = 16'777'216;

}  // namespace kavrin::service
