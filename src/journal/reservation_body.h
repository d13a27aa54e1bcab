// The body of the reservation request (POST /v1/runs), saved in the run's
// journal before it is sent and read back from there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "platform/result.h"
#include "records/versions.h"

namespace kavrin::journal {

struct ReservationBody {
  std::string creation_key;
  std::vector<std::string> client_refs;  // in the order sent
  records::Versions versions;            // required, never null
  std::uint32_t recovery_generation = 0;
  std::optional<std::string> restart_from;  // run_ of the run a rule restart replaces; left out when absent

  friend bool operator==(const ReservationBody&, const ReservationBody&) = default;

  static Result<ReservationBody, json::Error> deserialize(std::string_view text);

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "ReservationBody";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("creation_key", &ReservationBody::creation_key),
                      field("client_refs", &ReservationBody::client_refs),
                      field("versions", &ReservationBody::versions),
                      field("recovery_generation", &ReservationBody::recovery_generation),
                      field("restart_from", &ReservationBody::restart_from, json::kSkipIfNone)};
  }
};

// The view of a reservation body that keeps its client references only:
// every other member is skipped; "client_refs" is required and may not
// stand twice.
struct ReservationRefs {
  std::vector<std::string> client_refs;

  static constexpr std::string_view kJsonName = "ReservationRefs";
  static constexpr auto json_fields() {
    return std::tuple{json::field("client_refs", &ReservationRefs::client_refs)};
  }
};

}  // namespace kavrin::journal

// Each record's codec is compiled once, in journal/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::journal::ReservationBody>;
extern template struct kavrin::json::Codec<kavrin::journal::ReservationRefs>;
