/*
 * Carries out the review of one admission with an analysis engine and fills in its result.
 * Blocking findings are asked for first: if there are some, a case report ends the work, and if
 * the call fails, all passes count as failed. Otherwise up to five passes run in turn; their
 * candidates are regrouped locally, and the best proposal for each key is kept. The engine then
 * chooses among the sorted proposals, and the case report comes last.
 */
#include "analysis/pass_driver.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "analysis/case_report.h"
#include "checks/grouper_regrouper.h"
#include "checks/regrouping.h"
#include "checks/selection.h"
#include "records/dropped_proposal.h"

namespace kavrin::analysis {

using records::AnalysisResult;
using records::Suggestion;

// Suggestions with equal keys compete for one place. refine_pdx and change_pdx share the kind
// "pdx", so both compete when they go from I48 to I489. For refine_sdx the proposed code is left
// out, so two different refinements of the same current code compete too.
ProposalKey proposal_key(const Suggestion& s) {
  ProposalKey key;
  key.kind_key = (s.kind == "refine_pdx" || s.kind == "change_pdx") ? std::string("pdx") : s.kind;
  if (s.kind != "refine_sdx") key.code_key = s.proposed_code;
  key.current_key = s.current_code.value_or(std::string());
  return key;
}

// The items point into `result`, which must outlive them. Candidates go in first and the sort is
// stable, so a candidate precedes a drop of the same ordinal. The order matters: drops use up a
// limited number of corrections, and full ties in merge go to the earlier proposal.
std::vector<ReviewItem> review_items(const protocol::Stage2Result& result) {
  std::vector<ReviewItem> items;
  items.reserve(result.candidates.size() + result.drops.size());
  for (const protocol::CandidateWire& c : result.candidates) items.push_back({c.origin.ordinal, &c});
  for (const protocol::DropWire& d : result.drops) items.push_back({d.origin.ordinal, &d});
  std::stable_sort(items.begin(), items.end(),
                   [](const ReviewItem& a, const ReviewItem& b) { return a.ordinal < b.ordinal; });
  return items;
}

// Larger gains come first and NaN after every number: (1.2, 0.5) and (0.5, NaN) are true, (NaN,
// NaN) is false. A plain a > b would make NaN equal to all numbers, which breaks the ordering that
// sorting requires.
bool gain_before(double a, double b) {
  const bool a_number = !std::isnan(a);
  const bool b_number = !std::isnan(b);
  if (a_number != b_number) return a_number;
  return a_number && a > b;
}

// Returns indexes and leaves the list alone: gains {0.2, NaN, 0.9} give {2, 0, 1}. Equal gains
// keep their order.
std::vector<std::size_t> finalize_order(const std::vector<Suggestion>& suggestions) {
  std::vector<std::size_t> order(suggestions.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return gain_before(suggestions[a].delta_adjrw, suggestions[b].delta_adjrw);
  });
  return order;
}

namespace {

constexpr std::uint32_t kPasses = 5;
// The limit for the whole admission, not for each pass.
constexpr std::uint32_t kMaxCorrections = 3;

// Two NaN gains count as the same, which == would deny.
bool same_gain(double a, double b) { return !gain_before(a, b) && !gain_before(b, a); }

// The work of one call; lives for one admission.
class Driver {
 public:
  Driver(const PassContext& context, const records::Record& record, const grouper::GroupOutcome& baseline,
         AnalysisResult& result)
      : context_(context), record_(record), baseline_(checks::regrouping_of(baseline)), result_(result) {}

  void run() {
    EngineResult<BlockingFindings> blocking = context_.engine.case_blocking_findings(record_);
    if (!blocking) {
      note_failure(blocking.error());
      result_.llm_passes = kPasses;
      result_.llm_failed_passes = kPasses;
      return;
    }
    if (blocking->rule_executed) result_.rules_executed.push_back({"original", *blocking->rule_executed});
    findings_ = std::move(blocking->findings);
    if (!findings_.empty()) {
      build_case_report(context_.grouper, record_, baseline_, findings_, result_);
      return;
    }

    result_.llm_passes = kPasses;
    for (std::uint32_t n = 0; n < kPasses; ++n) {
      // Looked at before each pass. A stop seen at n = 2 adds 5 - 2 = 3 to the failures so far,
      // and the proposals already merged still go to finalize.
      if (stopped()) {
        // Passes that were not run count as failed.
        result_.llm_failed_passes += kPasses - n;
        break;
      }
      EngineResult<PassOutcome> outcome = context_.engine.run_pass(record_, n);
      if (!outcome) {
        note_failure(outcome.error());
        ++result_.llm_failed_passes;
        continue;
      }
      handle_pass(n, outcome->result);
    }
    finalize();
  }

 private:
  void note_failure(const std::string& text) const {
    // Keeps the first message only; later failures don't overwrite it. The pointer may be null.
    if (context_.first_failure && context_.first_failure->empty()) *context_.first_failure = text;
  }

  bool stopped() const { return context_.cancel.load(std::memory_order_acquire) || context_.engine.is_halted(); }

  void record_drop(std::string_view reason, const Suggestion& s) {
    records::count_dropped(result_, reason);
    result_.dropped_detail.push_back(records::DroppedProposal::from_suggestion(reason, s));
  }

  void regroup(Suggestion& s) const { checks::check_ungroupable(context_.grouper, record_, s, baseline_); }

  void handle_pass(std::uint32_t n, const protocol::Stage2Result& result) {
    if (result.rule_executed) result_.rules_executed.push_back({fmt::format("pass {}", n + 1), *result.rule_executed});
    // Replaces the findings and does not add to them, so the last pass that carries a list
    // decides, even with an empty one.
    if (result.chart_findings) findings_ = *result.chart_findings;
    result_.proposed_total += result.metrics.proposals_in;
    for (const ReviewItem& item : review_items(result)) {
      if (const auto* c = std::get_if<const protocol::CandidateWire*>(&item.item)) {
        handle_candidate(**c);
      } else {
        handle_drop(*std::get<const protocol::DropWire*>(item.item));
      }
    }
  }

  void handle_candidate(const protocol::CandidateWire& c) {
    Suggestion s = suggestion_from_candidate(record_.an, c, c.original);
    regroup(s);
    if (!s.valid) {
      record_drop(s.drop_reason.empty() ? records::kReasonNotGroupedAfter : std::string_view(s.drop_reason), s);
      return;
    }
    const protocol::VariantWire* chosen = &c.original;
    if (c.twin) {
      Suggestion t = suggestion_from_candidate(record_.an, c, *c.twin);
      regroup(t);
      // The twin wins a tie: with 0.8 on both sides it is taken, but a NaN twin loses to a
      // numbered original. `chosen` must change along with `s`, because the claim rules are read
      // from it.
      if (t.valid && !gain_before(s.delta_adjrw, t.delta_adjrw)) {
        s = std::move(t);
        chosen = &*c.twin;
      }
    }
    // Counts once for the audit and once for each rule, but stores one detail entry. Rules
    // CLAIM-S03 and CLAIM-B01 give three counts and an entry ending in "CLAIM-S03,CLAIM-B01".
    if (!chosen->claim_rules.empty()) {
      records::count_dropped(result_, records::kReasonNhsoAudit);
      std::string joined;
      for (const std::string& rule : chosen->claim_rules) {
        records::count_dropped(result_, fmt::format("{}:{}", records::kReasonNhsoAudit, rule));
        if (!joined.empty()) joined += ',';
        joined += rule;
      }
      result_.dropped_detail.push_back(
          records::DroppedProposal::from_suggestion(fmt::format("{}:{}", records::kReasonNhsoAudit, joined), s));
      return;
    }
    merge(std::move(s));
  }

  void merge(Suggestion s) {
    ProposalKey key = proposal_key(s);
    for (MergedProposal& e : merged_) {
      if (e.key != key) continue;
      const Suggestion& held = e.suggestion;
      // A full tie keeps the earlier proposal. A winner takes over the old one's place in the
      // list.
      if (gain_before(s.delta_adjrw, held.delta_adjrw) ||
          (same_gain(s.delta_adjrw, held.delta_adjrw) &&
           checks::confidence_rank(s.confidence) > checks::confidence_rank(held.confidence))) {
        e.suggestion = std::move(s);
      }
      return;  // the loser is discarded silently
    }
    merged_.push_back({std::move(key), std::move(s)});
  }

  void handle_drop(const protocol::DropWire& d) {
    Suggestion dropped;
    dropped.record_an = record_.an;
    dropped.kind = d.rejected.kind;
    dropped.proposed_code = d.rejected.proposed_code;
    dropped.evidence_refs = d.rejected.evidence_refs;
    dropped.rationale = d.rejected.rationale;
    dropped.confidence = d.rejected.confidence;
    dropped.current_code = d.rejected.current_code;
    dropped.note = d.note;
    dropped.drop_reason = d.reason;
    dropped.valid = false;

    if (!d.correction || corrections_ >= kMaxCorrections || stopped()) {
      record_drop(d.reason, dropped);
      return;
    }
    const protocol::CorrectionSeedWire& seed = *d.correction;
    // Tries the target code locally first, so the engine is asked only when the code groups with a
    // gain above zero.
    Suggestion trial = dropped.clone();
    trial.proposed_code = seed.target_code;
    trial.valid = true;
    trial.drop_reason.clear();
    regroup(trial);
    // A NaN gain is no gain.
    if (!trial.valid || !(trial.delta_adjrw > 0.0)) {
      record_drop(d.reason, dropped);
      return;
    }
    EngineResult<PassOutcome> outcome = context_.engine.filtered_correction(record_, corrections_, seed);
    // Raised before the outcome is checked, so a failed call also uses up one of the three. The
    // label below therefore says "correction 1" for the call numbered 0.
    ++corrections_;
    if (!outcome) {
      record_drop(d.reason, dropped);
      return;
    }
    const protocol::Stage2Result& corrected = outcome->result;
    if (corrected.rule_executed) {
      result_.rules_executed.push_back({fmt::format("correction {}", corrections_), *corrected.rule_executed});
    }
    for (const protocol::CandidateWire& c : corrected.candidates) {
      // Takes the first candidate that matches the seed in kind and code. handle_candidate then
      // merges it or records its own drop, so the original drop is not recorded as well.
      if (c.kind == seed.kind && c.original.code == seed.target_code) {
        handle_candidate(c);
        return;
      }
    }
    record_drop(d.reason, dropped);
  }

  void finalize() {
    std::vector<Suggestion> listed;
    listed.reserve(merged_.size());
    // Moves the suggestions out of merged_, so finalize can run only once per Driver.
    for (MergedProposal& e : merged_) listed.push_back(std::move(e.suggestion));
    std::vector<Suggestion> sorted;
    sorted.reserve(listed.size());
    for (std::size_t i : finalize_order(listed)) sorted.push_back(std::move(listed[i]));

    EngineResult<FinalizeOutcome> outcome = context_.engine.finalize_suggestions(record_, sorted);
    if (!outcome) {
      note_failure(outcome.error());
      // Shows at least one failure even if all five passes went well; a higher count stays.
      result_.llm_failed_passes = std::max<std::uint32_t>(result_.llm_failed_passes, 1);
      result_.suggestions.clear();
      return;
    }
    if (outcome->rule_executed) result_.rules_executed.push_back({"finalize", *outcome->rule_executed});
    std::vector<bool> kept(sorted.size(), false);
    for (std::uint32_t index : outcome->kept) {
      // The indexes refer to `sorted`. Those out of range are ignored, repeats change nothing, and
      // the output keeps the sorted order.
      if (index < kept.size()) kept[index] = true;
    }
    result_.suggestions.clear();
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (kept[i]) result_.suggestions.push_back(std::move(sorted[i]));
    }
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      // Reads only entries that the loop above did not move from.
      if (!kept[i]) record_drop(records::kReasonCloudFinalize, sorted[i]);
    }
    build_case_report(context_.grouper, record_, baseline_, findings_, result_);
  }

  const PassContext& context_;
  const records::Record& record_;
  const checks::Regrouping baseline_;
  AnalysisResult& result_;
  std::vector<protocol::ChartFindingWire> findings_;
  std::vector<MergedProposal> merged_;
  std::uint32_t corrections_ = 0;
};

}  // namespace

AnalysisResult run_remote_passes(const PassContext& context, const records::Record& record,
                                 const grouper::GroupOutcome& baseline, AnalysisResult result) {
  run_remote_passes_in_place(context, record, baseline, result);
  return result;
}

// Adds to the counts and lists already in `result` and does not reset them first.
void run_remote_passes_in_place(const PassContext& context, const records::Record& record,
                                const grouper::GroupOutcome& baseline, AnalysisResult& result) {
  Driver(context, record, baseline, result).run();
}

}  // namespace kavrin::analysis
