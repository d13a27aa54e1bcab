// The replies of the job interface: `AcceptedJob` (a pass or a recovery was
// accepted as a job) and `JobStatus` (GET /v1/jobs/{job_id}). The readers
// check types only; the checks after reading tie a reply to the journaled
// request it answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "journal/saved_request.h"
#include "json/codec.h"
#include "protocol/service_enums.h"
#include "protocol/slot.h"
#include "protocol/stage2_reading.h"

namespace kavrin::protocol {

// Why a job failed; read as none when the member is null.
struct JobFailure {
  JobFailureCode code = JobFailureCode::Unrecognized;

  friend bool operator==(const JobFailure&, const JobFailure&) = default;

  static constexpr std::string_view kJsonName = "JobFailure";
  static constexpr auto json_fields() {
    return std::tuple{json::field<CatchAllCodec<JobFailureCode>>("code", &JobFailure::code)};
  }

  static Read<std::optional<JobFailure>> from_value(const json::Value& v);
};

struct AcceptedJob {
  std::string job_id;
  std::string analysis_id;
  Slot slot;
  std::uint32_t generation = 0;
  JobState state = JobState::queued;
  std::string status_url;
  std::string result_url;
  std::uint64_t poll_after_ms = 0;
  bool idempotent_replay = false;

  friend bool operator==(const AcceptedJob&, const AcceptedJob&) = default;

  static constexpr std::string_view kJsonName = "AcceptedJob";
  static constexpr auto json_fields() {
    return std::tuple{json::field("job_id", &AcceptedJob::job_id),
                      json::field("analysis_id", &AcceptedJob::analysis_id),
                      json::field("slot", &AcceptedJob::slot),
                      json::field("generation", &AcceptedJob::generation),
                      json::field("state", &AcceptedJob::state),
                      json::field("status_url", &AcceptedJob::status_url),
                      json::field("result_url", &AcceptedJob::result_url),
                      json::field("poll_after_ms", &AcceptedJob::poll_after_ms),
                      json::field("idempotent_replay", &AcceptedJob::idempotent_replay)};
  }

  static Read<AcceptedJob> from_value(const json::Value& v);

  // True when the reply names a job for the journaled `request`, in this
  // order: a "job_" identifier; the request's analysis; a slot index in
  // bounds and the request's slot kind and index; a generation of at most 2,
  // and not 0 for a recovery; and the status and result paths of this job
  // exactly.
  [[nodiscard]] bool accept(const journal::SavedRequest& request) const;
};

// The identity rule of a job's status and of its downloaded result: the
// operation holds this job id; its request names this analysis and this
// slot (index in bounds); and the request is a pass with generation 0 to 2
// or a recovery with generation 1 or 2.
[[nodiscard]] bool job_identity_matches(const journal::SavedOperation& operation, std::string_view job_id,
                                        std::string_view analysis_id, const Slot& slot, std::uint32_t generation);

struct JobStatus {
  std::string job_id;
  std::string analysis_id;
  Slot slot;
  std::uint32_t generation = 0;
  JobState job_state = JobState::queued;
  SlotState slot_state = SlotState::queued;
  CreditState analysis_state = CreditState::reserved;
  BillingMode billing_mode = BillingMode::billable;
  RefundState refund_state = RefundState::none;
  bool debited = false;
  ResultState result_state = ResultState::pending;
  std::optional<std::string> cache_until;
  std::uint32_t attempts_used = 0;
  std::uint32_t attempts_remaining = 0;
  std::uint32_t recoveries_used = 0;
  std::uint32_t recoveries_remaining = 0;
  std::uint64_t poll_after_ms = 0;
  std::optional<JobFailure> failure;

  friend bool operator==(const JobStatus&, const JobStatus&) = default;

  static constexpr std::string_view kJsonName = "JobStatus";
  static constexpr auto json_fields() {
    return std::tuple{json::field("job_id", &JobStatus::job_id),
                      json::field("analysis_id", &JobStatus::analysis_id),
                      json::field("slot", &JobStatus::slot),
                      json::field("generation", &JobStatus::generation),
                      json::field("job_state", &JobStatus::job_state),
                      json::field("slot_state", &JobStatus::slot_state),
                      json::field("analysis_state", &JobStatus::analysis_state),
                      json::field("billing_mode", &JobStatus::billing_mode),
                      json::field("refund_state", &JobStatus::refund_state),
                      json::field("debited", &JobStatus::debited),
                      json::field("result_state", &JobStatus::result_state),
                      json::field("cache_until", &JobStatus::cache_until),
                      json::field("attempts_used", &JobStatus::attempts_used),
                      json::field("attempts_remaining", &JobStatus::attempts_remaining),
                      json::field("recoveries_used", &JobStatus::recoveries_used),
                      json::field("recoveries_remaining", &JobStatus::recoveries_remaining),
                      json::field("poll_after_ms", &JobStatus::poll_after_ms),
                      json::field("failure", &JobStatus::failure)};
  }

  static Read<JobStatus> from_value(const json::Value& v);

  // True when the status belongs to `operation` (job_identity_matches) and
  // agrees with itself, in this order: at most 24 attempts and 2 recoveries
  // with the remaining counts their complements; debited exactly when the
  // analysis is, and never in measurement mode; `cache_until` present
  // exactly when the result is available; a refund only for a refused
  // result; an RFC 3339 `cache_until`; and a result state that fits the job
  // state (pending: queued or running; available: succeeded;
  // result_unavailable: succeeded or abandoned; refused: a refund pending or
  // done; failed: failed). `failure` is not consulted.
  [[nodiscard]] bool accept(const journal::SavedOperation& operation) const;
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::JobFailure>;
extern template struct kavrin::json::Codec<kavrin::protocol::AcceptedJob>;
extern template struct kavrin::json::Codec<kavrin::protocol::JobStatus>;
