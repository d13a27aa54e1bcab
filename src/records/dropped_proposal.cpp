/*
 * Copies a proposal's descriptive fields and delta beside the given reason, and recognises
 * report-only rules by a case-sensitive prefix match.
 */
#include "records/dropped_proposal.h"

namespace kavrin::records {

DroppedProposal DroppedProposal::from_suggestion(std::string_view reason, const Suggestion& proposal) {
  DroppedProposal d;
  d.reason = std::string(reason);
  d.kind = proposal.kind;
  d.current_code = proposal.current_code;
  d.proposed_code = proposal.proposed_code;
  d.evidence_refs = proposal.evidence_refs;
  d.rationale = proposal.rationale;
  d.confidence = proposal.confidence;
  // Copied as it is; a non-finite delta turns into 0.0 only at writing.
  d.delta_adjrw = proposal.delta_adjrw;
  return d;
}

bool is_report_only_rule(std::string_view rule) { return rule.starts_with(kReportRulePrefix); }

}  // namespace kavrin::records
