// The replies of the three control requests on a reserved run: renew
// (`LeaseUpdated`), close (`ClosedRun`) and resume (`ResumedRun`). The
// readers check types only; `accept` holds a reply against the run's
// metadata (and a resume against the references it asked for). A reply is
// acknowledged in the journal only after it was accepted.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "journal/run_metadata.h"
#include "json/codec.h"
#include "protocol/service_enums.h"
#include "protocol/stage2_reading.h"

namespace kavrin::protocol {

// The reply of POST /v1/runs/{run_id}/renew, and the lease part of a resume
// reply.
struct LeaseUpdated {
  std::string run_id;
  std::string lease_until;
  std::string absolute_until;
  bool idempotent_replay = false;

  friend bool operator==(const LeaseUpdated&, const LeaseUpdated&) = default;

  static constexpr std::string_view kJsonName = "LeaseUpdated";
  static constexpr auto json_fields() {
    return std::tuple{json::field("run_id", &LeaseUpdated::run_id),
                      json::field("lease_until", &LeaseUpdated::lease_until),
                      json::field("absolute_until", &LeaseUpdated::absolute_until),
                      json::field("idempotent_replay", &LeaseUpdated::idempotent_replay)};
  }

  static Read<LeaseUpdated> from_value(const json::Value& v);

  // True when the run is reserved under this `run_id`, both times are RFC
  // 3339, the absolute end is the stored one to the second, and the lease
  // ends no later than it and strictly after the run's creation.
  [[nodiscard]] bool accept(const journal::RunMetadata& run) const;
};

// The reply of POST /v1/runs/{run_id}/close. `released_credits` absent or
// null is none.
struct ClosedRun {
  std::string run_id;
  RunState state = RunState::active;
  std::uint32_t in_flight_attempts = 0;
  std::optional<std::uint32_t> released_credits;
  bool idempotent_replay = false;

  friend bool operator==(const ClosedRun&, const ClosedRun&) = default;

  static constexpr std::string_view kJsonName = "ClosedRun";
  static constexpr auto json_fields() {
    return std::tuple{json::field("run_id", &ClosedRun::run_id),
                      json::field("state", &ClosedRun::state),
                      json::field("in_flight_attempts", &ClosedRun::in_flight_attempts),
                      json::field("released_credits", &ClosedRun::released_credits),
                      json::field("idempotent_replay", &ClosedRun::idempotent_replay)};
  }

  static Read<ClosedRun> from_value(const json::Value& v);

  // True when the run is reserved under this `run_id`, at most one attempt
  // per analysis of the run is in flight, and the state fits: with released
  // credits (at most one per analysis) the run has ended (completed,
  // cancelled or expired); without, it is closing or has ended. Active and
  // suspended are never accepted. Times play no part.
  [[nodiscard]] bool accept(const journal::RunMetadata& run) const;
};

// One analysis taken up again by a resume.
struct ResumedAnalysis {
  std::string analysis_id;
  std::string client_ref;
  std::optional<std::string> pack_id;

  friend bool operator==(const ResumedAnalysis&, const ResumedAnalysis&) = default;

  static constexpr std::string_view kJsonName = "ResumedAnalysis";
  static constexpr auto json_fields() {
    return std::tuple{json::field("analysis_id", &ResumedAnalysis::analysis_id),
                      json::field("client_ref", &ResumedAnalysis::client_ref),
                      json::field("pack_id", &ResumedAnalysis::pack_id)};
  }
};

// The reply of POST /v1/runs/{run_id}/resume: the four lease members stand
// in the reply object itself beside `resumed`. An object only (no array
// form); members are found by name, in any order.
struct ResumedRun {
  LeaseUpdated lease;
  std::vector<ResumedAnalysis> resumed;

  friend bool operator==(const ResumedRun&, const ResumedRun&) = default;

  static Read<ResumedRun> from_value(const json::Value& v);
  // The reply's own flat form: the lease members and `resumed`.
  json::Value to_value() const;

  // True when the lease part passes LeaseUpdated::accept, there is one
  // entry per distinct reference of `requested`, and no entry is unlisted
  // (find_unlisted_client_ref against the run's analysis map).
  [[nodiscard]] bool accept(const journal::RunMetadata& run, std::span<const std::string> requested) const;
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::LeaseUpdated>;
extern template struct kavrin::json::Codec<kavrin::protocol::ClosedRun>;
extern template struct kavrin::json::Codec<kavrin::protocol::ResumedAnalysis>;
