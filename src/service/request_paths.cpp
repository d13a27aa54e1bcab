/*
 * Checks a request path against a fixed byte set and picks the reply size limit from its prefix.
 */
#include "service/request_paths.h"

#include "storage/identifier.h"

namespace kavrin::service {

bool is_valid_request_path(std::string_view path) {
  // Length comes first, so the scans below run over 256 bytes at most.
  if (path.size() < kMinRequestPathBytes || path.size() > kMaxRequestPathBytes) return false;
  if (!path.starts_with("/v1/") || path.find("//") != std::string_view::npos) return false;
  for (char c : path) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::size_t reply_limit_for_path(std::string_view path) {
  if (path.starts_with("/v1/equipment/")) return kReplyLimitEquipment;
  constexpr std::string_view kRuns = "/v1/runs/";
  // The whole remainder must be one identifier; the prefix alone leaves a path at the default
  // limit.
  if (path.starts_with(kRuns) && storage::is_valid_id(path.substr(kRuns.size()), "run_")) {
    return kReplyLimitRunDetails;
  }
  return kReplyLimitDefault;
}

}  // namespace kavrin::service
