// The request paths of the service and the reply size limit of each.
#pragma once

#include <cstddef>
#include <string_view>

namespace kavrin::service {

inline constexpr std::size_t kReplyLimitDefault = 2'097'152;        // 2 MiB
inline constexpr std::size_t kReplyLimitRunDetails = 33'554'432;    // 32 MiB
inline constexpr std::size_t kReplyLimitEquipment = 4'259'840;      // 4 MiB + 64 KiB
inline constexpr std::size_t kMinRequestPathBytes = 4;
inline constexpr std::size_t kMaxRequestPathBytes = 256;

// 4 to 256 bytes, beginning "/v1/", no "//", only A-Z a-z 0-9 "-" "/" "_".
bool is_valid_request_path(std::string_view path);

// "/v1/equipment/..." 4,259,840; exactly "/v1/runs/" and a "run_"
// identifier 33,554,432; any other path 2,097,152.
std::size_t reply_limit_for_path(std::string_view path);

}  // namespace kavrin::service
