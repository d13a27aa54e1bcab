/*
 * Turns parsed replies about a run into typed records and judges whether they agree with what was
 * sent or asked. The from_value readers hand over to a shared template; accept is a separate,
 * later call that returns false at the first mismatch. Both accept methods collect identifiers in
 * sets while walking the analyses, so a repeat shows at insertion. The sets hold views, so the
 * reply and the request must stay unchanged during the call.
 */
#include "protocol/run_replies.h"

#include <set>
#include <string_view>

#include "protocol/internal/wire_reading.h"
#include "protocol/reply_envelope.h"
#include "storage/identifier.h"

namespace kavrin::protocol {

Read<std::vector<ReservedAnalysis>> ReservedAnalysis::from_value(const json::Value& v) {
  return internal::read_value<std::vector<ReservedAnalysis>>(v);
}
Read<ReservedRun> ReservedRun::from_value(const json::Value& v) { return internal::read_value<ReservedRun>(v); }
Read<std::vector<RunSlot>> RunSlot::from_value(const json::Value& v) {
  return internal::read_value<std::vector<RunSlot>>(v);
}
Read<std::vector<RunAnalysis>> RunAnalysis::from_value(const json::Value& v) {
  return internal::read_value<std::vector<RunAnalysis>>(v);
}
Read<RunDetails> RunDetails::from_value(const json::Value& v) { return internal::read_value<RunDetails>(v); }

bool ReservedRun::accept(const journal::ReservationBody& sent) const {
  const std::set<std::string_view> sent_refs(sent.client_refs.begin(), sent.client_refs.end());
  std::set<std::string_view> refs, ids;
  for (const ReservedAnalysis& a : analyses) {
    if (!sent_refs.contains(a.client_ref)) return false;
    if (!storage::is_valid_id(a.analysis_id, "anl_") || !ids.insert(a.analysis_id).second) return false;
    if (!refs.insert(a.client_ref).second) return false;
    // A run that neither holds credits nor is complimentary falls through both arms below: without
    // a pack, its entries pass in any state.
    if (a.pack_id) {
      if (!storage::is_valid_id(*a.pack_id, "pak_") || !holds_credits()) return false;
    } else if (holds_credits() ? a.state == CreditState::reserved
                               : complimentary && a.state == CreditState::debited) {
      return false;
    }
  }
  if (!storage::is_valid_id(run_id, "run_")) return false;
  if (complimentary != sent.restart_from.has_value()) return false;
  // Each entry's reference was sent and none repeats, so equal counts prove that no sent reference
  // was left out: with two sent and one answered, 1 differs from 2.
  if (analyses.size() != sent_refs.size()) return false;
  if (versions != sent.versions || policy_version != versions.policy) return false;
  const std::int64_t expected_credits = holds_credits() ? static_cast<std::int64_t>(sent.client_refs.size()) : 0;
  if (reserved_credits != expected_credits) return false;
  auto lease = reply_seconds(lease_until);
  auto end = reply_seconds(absolute_until);
  // Equal times pass; a text that is not a valid time gives none and fails.
  return lease && end && *lease <= *end;
}

namespace {

bool slots_are_sound(const RunAnalysis& a, std::set<std::string_view>& job_ids) {
  std::set<std::pair<SlotKind, std::uint32_t>> places;
  std::uint32_t attempts = 0;
  for (const RunSlot& s : a.slots) {
    // Kind and index form the key together, so two kinds may share an index.
    if (!places.emplace(s.kind, s.index).second) return false;
    if (s.index >= slot_index_limit(s.kind)) return false;
    // job_ids belongs to the caller and grows across analyses, so a job that appears under two
    // analyses is refused too.
    if (!storage::is_valid_id(s.job_id, "job_") || !job_ids.insert(s.job_id).second) return false;
    if (s.attempts_used > kMaxAttemptsPerAnalysis || s.recoveries_used > kMaxRecoveriesPerSlot) return false;
    // A slot never recovered must show generation 0, one recovered twice generation 2.
    if (s.generation != s.recoveries_used) return false;
    attempts += s.attempts_used;  // at most 24 per slot so far: no overflow before the check below
    if (attempts > kMaxAttemptsPerAnalysis) return false;
  }
  return true;
}

}  // namespace

bool RunDetails::accept(std::string_view asked_run_id) const {
  if (run_id != asked_run_id) return false;
  if (!versions.is_well_formed()) return false;
  auto created = reply_seconds(created_at);
  auto lease = reply_seconds(lease_until);
  auto end = reply_seconds(absolute_until);
  if (!created || !lease || !end || *created >= *lease || *lease > *end) return false;
  const std::int64_t lifetime = *end - *created;
  // 604,800 seconds are seven days: an end one hour after creation passes in a complimentary run
  // and fails in any other.
  if (complimentary ? (lifetime < 1 || lifetime > kRunLifetimeSeconds) : lifetime != kRunLifetimeSeconds) {
    return false;
  }
  if (analyses.empty() || analyses.size() > kMaxRunAnalyses) return false;
  const std::size_t expected_credits = holds_credits() ? analyses.size() : 0;
  if (reserved_credits != expected_credits) return false;
  std::set<std::string_view> ids, refs, job_ids;
  std::size_t reserved = 0;
  for (const RunAnalysis& a : analyses) {
    if (!storage::is_valid_id(a.analysis_id, "anl_") || !ids.insert(a.analysis_id).second) return false;
    if (!storage::is_valid_id(a.client_ref, "ref_") || !refs.insert(a.client_ref).second) return false;
    if (a.debited != (a.state == CreditState::debited)) return false;
    if (complimentary) {
      if (a.debited || a.refund_state != RefundState::none) return false;
    } else if (a.refund_state != RefundState::none && !a.debited) {
      return false;
    }
    if (!slots_are_sound(a, job_ids)) return false;
    if (a.state == CreditState::reserved) ++reserved;
  }
  // With three analyses, one debited and two reserved, a run that holds credits must show
  // reserved_credits 3 and held_credits 2.
  return held_credits == (holds_credits() ? reserved : 0);
}

}  // namespace kavrin::protocol
