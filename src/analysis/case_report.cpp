/*
 * Turns wire data into the suggestions and report entries of a case result. One builder merges a
 * candidate with one of its variants; the other walks the chart findings, drafts a removal where a
 * finding asks for one and keeps it only if the regrouping check leaves it valid. A kept entry
 * refers to its suggestion by position in the result's list, so later code must not reorder or
 * erase suggestions without adjusting those indexes.
 */
#include "analysis/case_report.h"

#include <string>

#include "checks/regrouping.h"
#include "records/dropped_proposal.h"

namespace kavrin::analysis {

records::Suggestion suggestion_from_candidate(std::string_view an, const protocol::CandidateWire& candidate,
                                              const protocol::VariantWire& variant) {
  records::Suggestion s;
  s.record_an = std::string(an);
  s.kind = candidate.kind;
  s.current_code = candidate.current_code;
  s.proposed_code = variant.code;
  s.evidence_refs = candidate.raw_refs;
  s.rationale = variant.rationale;
  s.confidence = candidate.confidence;
  s.valid = true;
  s.note = variant.note;
  s.audit_note = variant.nhso_advice;
  s.analysis_review_note = variant.review_note;
  s.cloud_rewrite = variant.rewrite;
  return s;
}

namespace {

constexpr std::string_view kRemoveSdx = "remove_sdx";
constexpr std::string_view kOriginOriginalRepair = "original_repair";
constexpr std::string_view kConfidenceHigh = "high";

// The proposed code is left unset, since a removal puts nothing in its place. The audit note set
// here is provisional: build_case_report replaces it once the weight change is known.
records::Suggestion removal_of(const records::Record& record, const protocol::ChartFindingWire& finding) {
  records::Suggestion s;
  s.record_an = record.an;
  s.kind = std::string(kRemoveSdx);
  s.current_code = finding.remove_secondary_code;
  for (const std::string& code : finding.codes) s.evidence_refs.push_back("DIAG:" + code);
  s.rationale = finding.note;
  s.confidence = std::string(kConfidenceHigh);
  s.valid = true;
  s.audit_note = finding.note;
  s.cloud_rewrite = records::DiagnosisRewrite{};
  s.origin = std::string(kOriginOriginalRepair);
  return s;
}

}  // namespace

void build_case_report(const checks::Regrouper& grouper, const records::Record& record,
                       const checks::Regrouping& baseline,
                       const std::vector<protocol::ChartFindingWire>& findings, records::AnalysisResult& result) {
  for (const protocol::ChartFindingWire& f : findings) {
    const bool report_only = records::is_report_only_rule(f.rule);
    records::OriginalFinding entry;
    entry.rule = f.rule;
    entry.title = f.title;
    entry.severity = f.severity;
    entry.detail = f.detail;
    entry.codes = f.codes;
    entry.note = f.note;
    entry.outcome = std::string(report_only ? records::kOutcomeReviewOnly : records::kOutcomeNoFix);
    if (!report_only && f.remove_secondary_code) {
      records::Suggestion s = removal_of(record, f);
      // Must run before s.valid and s.delta_adjrw are read, because the draft starts out valid
      // with no computed gain.
      checks::check_ungroupable(grouper, record, s, baseline);
      if (s.valid) {
        std::string note = records::removal_note(f.note, s.delta_adjrw);
        entry.note = note;
        s.audit_note = std::move(note);
        entry.outcome = std::string(records::kOutcomeRuleRemoval);
        // Taken before the push: with 4 suggestions already present the index is 4, the place the
        // new one then fills.
        entry.suggestion_index = result.suggestions.size();
        result.suggestions.push_back(std::move(s));
      }
    }
    result.original_findings.push_back(std::move(entry));
  }
}

}  // namespace kavrin::analysis
