// The replies that describe a reserved run: `ReservedRun` (POST /v1/runs,
// the reservation of credits) and `RunDetails` (GET /v1/runs/{run_id}, the
// service's current account of a run), with their nested analyses and pass
// slots. The readers check types only; `accept` holds a reply against what
// was sent or asked, and a reply that fails it is malformed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "journal/reservation_body.h"
#include "json/codec.h"
#include "protocol/service_enums.h"
#include "protocol/stage2_reading.h"
#include "records/versions.h"

namespace kavrin::protocol {

// A run's absolute end lies this long after its creation (at most this long
// for a complimentary run).
inline constexpr std::int64_t kRunLifetimeSeconds = 604'800;
inline constexpr std::size_t kMaxRunAnalyses = 10'000;
inline constexpr std::uint32_t kMaxAttemptsPerAnalysis = 24;
inline constexpr std::uint32_t kMaxRecoveriesPerSlot = 2;

// One analysis made by a reservation. `client_ref` comes first here, unlike
// in RunAnalysis (it matters for the array form).
struct ReservedAnalysis {
  std::string client_ref;
  std::string analysis_id;
  CreditState state = CreditState::reserved;
  std::optional<std::string> pack_id;

  friend bool operator==(const ReservedAnalysis&, const ReservedAnalysis&) = default;

  static constexpr std::string_view kJsonName = "ReservedAnalysis";
  static constexpr auto json_fields() {
    return std::tuple{json::field("client_ref", &ReservedAnalysis::client_ref),
                      json::field("analysis_id", &ReservedAnalysis::analysis_id),
                      json::field("state", &ReservedAnalysis::state),
                      json::field("pack_id", &ReservedAnalysis::pack_id)};
  }

  // Reads an `analyses` member: a JSON array of entries.
  static Read<std::vector<ReservedAnalysis>> from_value(const json::Value& v);
};

// The reply of POST /v1/runs. `complimentary` absent reads as false (null
// is refused); `reserved_credits` is signed here.
struct ReservedRun {
  std::string run_id;
  RunState state = RunState::active;
  BillingMode billing_mode = BillingMode::billable;
  bool complimentary = false;
  std::string lease_until;
  std::string absolute_until;
  records::Versions versions;
  std::string policy_version;
  std::int64_t reserved_credits = 0;
  std::vector<ReservedAnalysis> analyses;
  bool idempotent_replay = false;

  friend bool operator==(const ReservedRun&, const ReservedRun&) = default;

  static constexpr std::string_view kJsonName = "ReservedRun";
  static constexpr auto json_fields() {
    return std::tuple{json::field("run_id", &ReservedRun::run_id),
                      json::field("state", &ReservedRun::state),
                      json::field("billing_mode", &ReservedRun::billing_mode),
                      json::field("complimentary", &ReservedRun::complimentary, json::kDefault),
                      json::field("lease_until", &ReservedRun::lease_until),
                      json::field("absolute_until", &ReservedRun::absolute_until),
                      json::field("versions", &ReservedRun::versions),
                      json::field("policy_version", &ReservedRun::policy_version),
                      json::field("reserved_credits", &ReservedRun::reserved_credits),
                      json::field("analyses", &ReservedRun::analyses),
                      json::field("idempotent_replay", &ReservedRun::idempotent_replay)};
  }

  static Read<ReservedRun> from_value(const json::Value& v);

  // True when the reply answers `sent`, checked in this order: each entry's
  // client reference was sent and is unique, its analysis a unique "anl_"
  // identifier; a pack only in a billable run that is not complimentary
  // (then a "pak_" identifier), and without one no reserved entry in such a
  // run and no debited entry in a complimentary run; a "run_" identifier;
  // complimentary exactly for a restart; one entry per distinct reference
  // sent; the version block sent; `policy_version` its policy; credits the
  // number of references sent in a billable run that is not complimentary,
  // else 0; RFC 3339 lease and absolute ends, the lease not later.
  [[nodiscard]] bool accept(const journal::ReservationBody& sent) const;

  // True for a billable run that is not complimentary: the runs that hold
  // credits.
  bool holds_credits() const { return billing_mode == BillingMode::billable && !complimentary; }
};

// One pass slot of an analysis in the run details.
struct RunSlot {
  SlotKind kind = SlotKind::base;
  std::uint32_t index = 0;
  SlotState slot_state = SlotState::queued;
  std::uint32_t generation = 0;
  std::string job_id;
  std::uint32_t attempts_used = 0;
  std::uint32_t recoveries_used = 0;

  friend bool operator==(const RunSlot&, const RunSlot&) = default;

  static constexpr std::string_view kJsonName = "RunSlot";
  static constexpr auto json_fields() {
    return std::tuple{json::field("kind", &RunSlot::kind),
                      json::field("index", &RunSlot::index),
                      json::field("slot_state", &RunSlot::slot_state),
                      json::field("generation", &RunSlot::generation),
                      json::field("job_id", &RunSlot::job_id),
                      json::field("attempts_used", &RunSlot::attempts_used),
                      json::field("recoveries_used", &RunSlot::recoveries_used)};
  }

  // Reads a `slots` member: a JSON array of slots.
  static Read<std::vector<RunSlot>> from_value(const json::Value& v);
};

struct RunAnalysis {
  std::string analysis_id;
  std::string client_ref;
  CreditState state = CreditState::reserved;
  RefundState refund_state = RefundState::none;
  bool debited = false;
  std::vector<RunSlot> slots;

  friend bool operator==(const RunAnalysis&, const RunAnalysis&) = default;

  static constexpr std::string_view kJsonName = "RunAnalysis";
  static constexpr auto json_fields() {
    return std::tuple{json::field("analysis_id", &RunAnalysis::analysis_id),
                      json::field("client_ref", &RunAnalysis::client_ref),
                      json::field("state", &RunAnalysis::state),
                      json::field("refund_state", &RunAnalysis::refund_state),
                      json::field("debited", &RunAnalysis::debited),
                      json::field("slots", &RunAnalysis::slots)};
  }

  // Reads an `analyses` member: a JSON array of analyses.
  static Read<std::vector<RunAnalysis>> from_value(const json::Value& v);
};

// The reply of GET /v1/runs/{run_id}. `complimentary` as in ReservedRun;
// the two credit counts are unsigned 32-bit here.
struct RunDetails {
  std::string run_id;
  RunState state = RunState::active;
  BillingMode billing_mode = BillingMode::billable;
  bool complimentary = false;
  records::Versions versions;
  std::string created_at;
  std::string lease_until;
  std::string absolute_until;
  std::uint32_t reserved_credits = 0;
  std::uint32_t held_credits = 0;
  std::vector<RunAnalysis> analyses;

  friend bool operator==(const RunDetails&, const RunDetails&) = default;

  static constexpr std::string_view kJsonName = "RunDetails";
  static constexpr auto json_fields() {
    return std::tuple{json::field("run_id", &RunDetails::run_id),
                      json::field("state", &RunDetails::state),
                      json::field("billing_mode", &RunDetails::billing_mode),
                      json::field("complimentary", &RunDetails::complimentary, json::kDefault),
                      json::field("versions", &RunDetails::versions),
                      json::field("created_at", &RunDetails::created_at),
                      json::field("lease_until", &RunDetails::lease_until),
                      json::field("absolute_until", &RunDetails::absolute_until),
                      json::field("reserved_credits", &RunDetails::reserved_credits),
                      json::field("held_credits", &RunDetails::held_credits),
                      json::field("analyses", &RunDetails::analyses)};
  }

  static Read<RunDetails> from_value(const json::Value& v);

  // True when the reply describes the run `asked_run_id`, in this order: the
  // same identifier; a well-formed version block; RFC 3339 times with
  // creation strictly before the lease end and the lease end not after the
  // absolute end, which lies exactly seven days after creation (1 second to
  // seven days for a complimentary run); 1 to 10,000 analyses; credits as
  // for a reservation; per analysis a unique "anl_" and a unique "ref_"
  // identifier, debited exactly when its state is, nothing debited or
  // refunded in a complimentary run and no refund without a debit
  // elsewhere; per slot a unique kind and index within the analysis, the
  // index in bounds, a "job_" identifier unique in the reply, at most 24
  // attempts (also summed over the analysis) and 2 recoveries, and the
  // generation equal to the recoveries; held credits the number of reserved
  // analyses when the run holds credits, else 0.
  [[nodiscard]] bool accept(std::string_view asked_run_id) const;

  bool holds_credits() const { return billing_mode == BillingMode::billable && !complimentary; }
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::ReservedAnalysis>;
extern template struct kavrin::json::Codec<kavrin::protocol::ReservedRun>;
extern template struct kavrin::json::Codec<kavrin::protocol::RunSlot>;
extern template struct kavrin::json::Codec<kavrin::protocol::RunAnalysis>;
extern template struct kavrin::json::Codec<kavrin::protocol::RunDetails>;
