// run_remote_passes: the review of one admission on the analysis engine.
// The blocking findings of the case as coded, up to five review passes,
// their candidates regrouped and merged, at most three filtered corrections
// of dropped proposals, the finalize exchange and the case report. It never
// fails: every failure of the engine ends in the result's counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "analysis/admission_grouper.h"
#include "analysis/analysis_engine.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "protocol/candidate_wire.h"
#include "protocol/drop_wire.h"
#include "records/analysis_result.h"
#include "records/record.h"
#include "records/suggestion.h"

namespace kavrin::analysis {

// What a worker hands to the driver for one admission; every member is
// borrowed and must stay alive until the call returns.
struct PassContext {
  const AdmissionGrouper& grouper;
  const grouper::CodeTable& codes;
  const AnalysisEngine& engine;
  const std::atomic<bool>& cancel;  // only read here
  // When given, receives the text of the admission's first failure (a pass,
  // a correction or a finalize exchange that failed).
  std::string* first_failure = nullptr;
};

// Which proposals are the same proposal: a principal refinement and a
// principal change with the same codes are; two secondary refinements of one
// current code are, whatever they propose. Compared byte for byte.
struct ProposalKey {
  std::string kind_key;     // "pdx" for refine_pdx and change_pdx, else the kind
  std::string code_key;     // empty for refine_sdx, else the proposed code
  std::string current_key;  // the current code, empty when absent

  friend bool operator==(const ProposalKey&, const ProposalKey&) = default;
};

ProposalKey proposal_key(const records::Suggestion& suggestion);

// One item of a pass outcome, in origin order; points into the outcome.
struct ReviewItem {
  std::uint32_t ordinal = 0;
  std::variant<const protocol::CandidateWire*, const protocol::DropWire*> item;
};

// The candidates, then the drops, sorted stably by ordinal: at equal
// ordinals candidates come first and each kind keeps its list order.
std::vector<ReviewItem> review_items(const protocol::Stage2Result& result);

struct MergedProposal {
  ProposalKey key;
  records::Suggestion suggestion;
};

// True when delta a sorts before delta b in the descending order of gains:
// every number before NaN, larger numbers first. A strict weak ordering.
bool gain_before(double a, double b);

// Positions 0..n-1 of `suggestions` sorted stably by delta_adjrw
// descending, a NaN delta after every number.
std::vector<std::size_t> finalize_order(const std::vector<records::Suggestion>& suggestions);

// The service-side part of the admission's result. `baseline` is the
// grouping of `record` as coded; `result` holds what the worker set so far
// (record, baseline values, versions) and is returned completed.
records::AnalysisResult run_remote_passes(const PassContext& context, const records::Record& record,
                                          const grouper::GroupOutcome& baseline, records::AnalysisResult result);

// The same, completing `result` where it lies. `record` may be
// `result.record`: the review reads the record and never changes it.
void run_remote_passes_in_place(const PassContext& context, const records::Record& record,
                                const grouper::GroupOutcome& baseline, records::AnalysisResult& result);

}  // namespace kavrin::analysis
