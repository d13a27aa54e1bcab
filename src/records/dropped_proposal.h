// Two records kept in every analysis result: a proposal that the analysis set
// aside with its reason, and a finding of the review service on the coding as
// the hospital submitted it, with what the analysis did about it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "records/finite_float.h"
#include "records/suggestion.h"

namespace kavrin::records {

// Reasons and outcomes the analysis itself uses; the service's own drop
// reasons and rule identifiers are kept as received.
inline constexpr std::string_view kReasonNotGroupedAfter = "not_grouped_after";
inline constexpr std::string_view kReasonNhsoAudit = "nhso_audit";
inline constexpr std::string_view kReasonCloudFinalize = "cloud_finalize";
inline constexpr std::string_view kOutcomeReviewOnly = "original_review_only";
inline constexpr std::string_view kOutcomeRuleRemoval = "original_rule_removal";
inline constexpr std::string_view kOutcomeNoFix = "original_no_fix";
inline constexpr std::string_view kReportRulePrefix = "REPORT-";

struct DroppedProposal {
  std::string reason;
  std::string kind;
  std::optional<std::string> current_code;
  std::string proposed_code;
  std::vector<std::string> evidence_refs;
  std::string rationale;
  std::string confidence;
  double delta_adjrw = 0.0;

  friend bool operator==(const DroppedProposal&, const DroppedProposal&) = default;

  // The record of `proposal` set aside for `reason`; shares nothing with it.
  static DroppedProposal from_suggestion(std::string_view reason, const Suggestion& proposal);

  static constexpr std::string_view kJsonName = "DroppedProposal";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("reason", &DroppedProposal::reason),
                      field("kind", &DroppedProposal::kind),
                      field("current_code", &DroppedProposal::current_code),
                      field("proposed_code", &DroppedProposal::proposed_code),
                      field("evidence_refs", &DroppedProposal::evidence_refs),
                      field("rationale", &DroppedProposal::rationale),
                      field("confidence", &DroppedProposal::confidence),
                      field<FiniteF64>("delta_adjrw", &DroppedProposal::delta_adjrw)};
  }
};

// No key is required; `suggestion_index` is a position in the same result's
// `suggestions`, unchecked here (followers check it against the list).
struct OriginalFinding {
  std::string rule;
  std::string title;
  std::string severity;
  std::string detail;
  std::vector<std::string> codes;
  std::optional<json::usize> suggestion_index;
  std::string outcome;
  std::string note;

  friend bool operator==(const OriginalFinding&, const OriginalFinding&) = default;

  static constexpr std::string_view kJsonName = "OriginalFinding";
  static constexpr auto json_fields() {
    using json::field;
    using json::kDefault;
    return std::tuple{field("rule", &OriginalFinding::rule, kDefault),
                      field("title", &OriginalFinding::title, kDefault),
                      field("severity", &OriginalFinding::severity, kDefault),
                      field("detail", &OriginalFinding::detail, kDefault),
                      field("codes", &OriginalFinding::codes, kDefault),
                      field("suggestion_index", &OriginalFinding::suggestion_index, kDefault),
                      field("outcome", &OriginalFinding::outcome, kDefault),
                      field("note", &OriginalFinding::note, kDefault)};
  }
};

// True when a rule marks a finding reported for information only: at least
// seven characters, the first seven exactly "REPORT-".
bool is_report_only_rule(std::string_view rule);

}  // namespace kavrin::records

// Each record's codec is compiled once, in records/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::records::DroppedProposal>;
extern template struct kavrin::json::Codec<kavrin::records::OriginalFinding>;
