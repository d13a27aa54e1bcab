/*
 * Reads job replies and ties them to the journaled operation they claim to answer. Reading checks
 * types alone, so a caller must run accept before relying on a reply. AcceptedJob compares itself
 * with the saved request, while JobStatus first goes through job_identity_matches and then tests
 * its own members against each other.
 */
#include "protocol/job_replies.h"

#include "protocol/internal/wire_reading.h"
#include "protocol/reply_envelope.h"
#include "protocol/run_replies.h"
#include "storage/identifier.h"

namespace kavrin::protocol {

Read<std::optional<JobFailure>> JobFailure::from_value(const json::Value& v) {
  return internal::read_value<std::optional<JobFailure>>(v);
}
Read<AcceptedJob> AcceptedJob::from_value(const json::Value& v) { return internal::read_value<AcceptedJob>(v); }
Read<JobStatus> JobStatus::from_value(const json::Value& v) { return internal::read_value<JobStatus>(v); }

namespace {

constexpr std::string_view kJobsPath = "/v1/jobs/";

bool same_slot(const journal::SavedRequest& request, const Slot& slot) {
  // The journal keeps the slot kind as its spelling, so the enumeration is turned into text before
  // comparing.
  return request.slot_kind == spelling(slot.kind) && request.slot_index == slot.index;
}

}  // namespace

bool AcceptedJob::accept(const journal::SavedRequest& request) const {
  if (!storage::is_valid_id(job_id, "job_")) return false;
  if (request.analysis_id != analysis_id) return false;
  if (!slot.in_bounds() || !same_slot(request, slot)) return false;
  if (generation > kMaxRecoveriesPerSlot) return false;
  if (request.kind == journal::OperationKind::Recovery && generation == 0) return false;
  // Both paths are rebuilt from the checked id and compared whole, so a full URL or an added query
  // string fails.
  const std::string status_path = std::string(kJobsPath) + job_id;
  return status_url == status_path && result_url == status_path + "/result";
}

bool job_identity_matches(const journal::SavedOperation& operation, std::string_view job_id,
                          std::string_view analysis_id, const Slot& slot, std::uint32_t generation) {
  const journal::SavedRequest& request = operation.request;
  if (operation.job_id != job_id) return false;
  if (request.analysis_id != analysis_id) return false;
  if (!slot.in_bounds() || !same_slot(request, slot)) return false;
  switch (request.kind) {
    case journal::OperationKind::Pass:
      return generation <= kMaxRecoveriesPerSlot;
    case journal::OperationKind::Recovery:
      return generation >= 1 && generation <= kMaxRecoveriesPerSlot;
    // Other kinds of operation have no job identity here and are refused whatever the ids say.
    default:
      return false;
  }
}

bool JobStatus::accept(const journal::SavedOperation& operation) const {
  if (!job_identity_matches(operation, job_id, analysis_id, slot, generation)) return false;
  // With 24 attempts allowed and 5 used, exactly 19 must remain. The upper bound is tested first
  // so that the subtraction cannot go below zero.
  if (attempts_used > kMaxAttemptsPerAnalysis || attempts_remaining != kMaxAttemptsPerAnalysis - attempts_used) {
    return false;
  }
  if (recoveries_used > kMaxRecoveriesPerSlot || recoveries_remaining != kMaxRecoveriesPerSlot - recoveries_used) {
    return false;
  }
  if (debited != (analysis_state == CreditState::debited)) return false;
  if (debited && billing_mode == BillingMode::measurement) return false;
  if (cache_until.has_value() != (result_state == ResultState::available)) return false;
  // Stops a refund without a refusal; the refused case below stops a refusal without a refund, so
  // the two tests are needed together.
  if (refund_state != RefundState::none && result_state != ResultState::refused) return false;
  if (cache_until && !reply_seconds(*cache_until)) return false;
  switch (result_state) {
    case ResultState::pending:
      return job_state == JobState::queued || job_state == JobState::running;
    case ResultState::available:
      return job_state == JobState::succeeded;
    case ResultState::result_unavailable:
      return job_state == JobState::succeeded || job_state == JobState::abandoned;
    case ResultState::refused:
      return refund_state == RefundState::refund_pending || refund_state == RefundState::refunded;
    case ResultState::failed:
      return job_state == JobState::failed;
  }
  // Reached by a result state outside the cases above, which is refused.
  return false;
}

}  // namespace kavrin::protocol
