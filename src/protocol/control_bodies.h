// The bodies of the control requests on a reserved run: close (POST
// /v1/runs/{run_id}/close) and resume (POST /v1/runs/{run_id}/resume). Each
// is written once, saved byte for byte in the run's journal and sent (and
// re-sent) from the saved bytes. Compact JSON, members in declaration
// order; read strictly (object or array form, no unknown member).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "protocol/service_enums.h"

namespace kavrin::protocol {

struct CloseBody {
  std::string operation_key;  // idk_, the request's own key
  CloseMode mode = CloseMode::complete;
  std::uint32_t recovery_generation = 0;

  friend bool operator==(const CloseBody&, const CloseBody&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "CloseBody";
  static constexpr auto json_fields() {
    return std::tuple{json::field("operation_key", &CloseBody::operation_key),
                      json::field("mode", &CloseBody::mode),
                      json::field("recovery_generation", &CloseBody::recovery_generation)};
  }
};

struct ResumeBody {
  std::string operation_key;
  std::vector<std::string> client_refs;  // ref_, in the order asked
  std::uint32_t recovery_generation = 0;

  friend bool operator==(const ResumeBody&, const ResumeBody&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "ResumeBody";
  static constexpr auto json_fields() {
    return std::tuple{json::field("operation_key", &ResumeBody::operation_key),
                      json::field("client_refs", &ResumeBody::client_refs),
                      json::field("recovery_generation", &ResumeBody::recovery_generation)};
  }
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::CloseBody>;
extern template struct kavrin::json::Codec<kavrin::protocol::ResumeBody>;
