/*
 * Reads the renew, close and resume replies and holds each against the run's metadata. Each accept
 * matches `run_id` first, so a run that has none stored is refused; a resume gets this check
 * through its lease part. The flat resume object is split into two members on reading and merged
 * again by to_value.
 */
#include "protocol/control_replies.h"

#include "protocol/internal/wire_reading.h"
#include "protocol/reply_envelope.h"
#include "protocol/value_helpers.h"

namespace kavrin::protocol {

Read<LeaseUpdated> LeaseUpdated::from_value(const json::Value& v) { return internal::read_value<LeaseUpdated>(v); }
Read<ClosedRun> ClosedRun::from_value(const json::Value& v) { return internal::read_value<ClosedRun>(v); }

// `resumed` first, then the four lease members from the same object; other
// members are skipped.
Read<ResumedRun> ResumedRun::from_value(const json::Value& v) {
  if (!v.is_object()) return Err{json::invalid_type(json::describe_value(v), "struct ResumedRun")};
  const json::Value* resumed = v.find("resumed");
  if (!resumed) return Err{json::missing_field("resumed")};
  ResumedRun out;
  out.resumed = KAVRIN_TRY(internal::read_value<std::vector<ResumedAnalysis>>(*resumed));
  // The whole object is read again as a lease, which works because LeaseUpdated does not refuse
  // unknown members; otherwise `resumed` would fail it.
  out.lease = KAVRIN_TRY(internal::read_value<LeaseUpdated>(v));
  return out;
}

json::Value ResumedRun::to_value() const {
  json::Value flat = json::to_value(lease);
  flat.as_object().insert_or_assign("resumed", json::to_value(resumed));
  return flat;
}

bool LeaseUpdated::accept(const journal::RunMetadata& run) const {
  if (!run.run_id || *run.run_id != run_id) return false;
  auto end = reply_seconds(absolute_until);
  auto lease = reply_seconds(lease_until);
  if (!end || !lease) return false;
  if (!run.absolute_until || *run.absolute_until != *end) return false;
  return *lease <= *end && *lease > run.created_at;
}

bool ResumedRun::accept(const journal::RunMetadata& run, std::span<const std::string> requested) const {
  if (!lease.accept(run)) return false;
  const std::set<std::string> asked(requested.begin(), requested.end());
  // The set drops repeats: a request for A, A, B needs exactly two entries in the reply.
  if (resumed.size() != asked.size()) return false;
  std::set<std::string> seen;
  return !find_unlisted_client_ref(resumed, asked, seen, run.analysis_ids);
}

bool ClosedRun::accept(const journal::RunMetadata& run) const {
  if (!run.run_id || *run.run_id != run_id) return false;
  const std::size_t analyses = run.analysis_ids.size();
  if (in_flight_attempts > analyses) return false;
  const bool ended = state == RunState::completed || state == RunState::cancelled || state == RunState::expired;
  // A present zero counts as released credits, so 0 while `closing` is refused. With 3 analyses, 3
  // passes in an ended state and 4 does not.
  if (released_credits) return *released_credits <= analyses && ended;
  return ended || state == RunState::closing;
}

}  // namespace kavrin::protocol
