/*
 * Reads a finalize reply and then decides whether it answers the request that was sent. The two
 * steps are separate: reading checks shape only, so verify must pass before kept or drops are used
 * as candidate indices.
 */
#include "protocol/finalize_result.h"

#include <algorithm>
#include <bitset>

#include "protocol/internal/wire_reading.h"
#include "protocol/reply_checks.h"

namespace kavrin::protocol {

Read<std::vector<RankedDrop>> RankedDrop::from_value_list(const json::Value& v) {
  return internal::read_value<std::vector<RankedDrop>>(v);
}

Read<FinalizeResult> FinalizeResult::from_value(const json::Value& v) {
  return internal::read_value<FinalizeResult>(v);
}

bool versions_eq(const ResultVersions& a, const records::Versions& b) {
  return a.api == b.api && a.schema == b.schema && a.config == b.config && a.rule == b.rule &&
         a.safeguard == b.safeguard && a.policy == b.policy;
}

bool FinalizeResult::verify(std::string_view expected_digest, const records::Versions& sent_versions,
                            std::size_t sent_candidates) const {
  if (blocking_findings.size() > kMaxBlockingFindings ||
      !std::all_of(blocking_findings.begin(), blocking_findings.end(), check_blocking_finding)) {
    return false;
  }
  if (!versions_eq(versions, sent_versions)) return false;
  if (rule_executed && !matches_code_or_revision(sent_versions.rule, *rule_executed)) return false;
  if (evidence_digest != expected_digest) return false;
  // The 512 limit is tested before any marking because the indices below address a bitset of that
  // fixed size. For 3 candidates, kept {0, 2} and one drop of 1 pass; kept {0, 0} and that drop
  // also add up to 3, but the repeated 0 fails in mark.
  if (sent_candidates > kMaxFinalizeCandidates || kept.size() + drops.size() != sent_candidates) return false;
  // With exactly as many entries as candidates, marking each index once
  // leaves no candidate unaccounted for.
  std::bitset<kMaxFinalizeCandidates> marked;
  auto mark = [&](std::uint32_t index) {
    // The range test runs first, since bitset::test throws std::out_of_range for a position past
    // its size.
    if (index >= sent_candidates || marked.test(index)) return false;
    marked.set(index);
    return true;
  };
  for (std::uint32_t index : kept) {
    if (!mark(index)) return false;
  }
  for (const RankedDrop& drop : drops) {
    if (!mark(drop.index) || drop.reason.empty() || drop.reason.size() > kMaxDropReasonBytes) return false;
  }
  return true;
}

}  // namespace kavrin::protocol
