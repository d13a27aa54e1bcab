// AnalysisEngine: the back end that answers the review of one admission
// for every worker of a run (the remote analysis service or a built-in
// mock), and PassOutcome, the answer of one review or correction pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "protocol/chart_finding.h"
#include "protocol/correction_wire.h"
#include "protocol/stage2_result.h"
#include "records/record.h"
#include "records/suggestion.h"
#include "records/treatment_check.h"
#include "records/versions.h"

namespace kavrin::analysis {

// The answer of `run_pass` and `filtered_correction`: the pass's result and
// the treatment checks made from its treatment decisions.
struct PassOutcome {
  protocol::Stage2Result result;
  std::vector<records::TreatmentCheck> treatment_checks;

  friend bool operator==(const PassOutcome&, const PassOutcome&) = default;
};

// The blocking findings of an admission as it is coded, and the rule step
// the service executed for them.
struct BlockingFindings {
  std::vector<protocol::ChartFindingWire> findings;
  std::optional<std::string> rule_executed;

  friend bool operator==(const BlockingFindings&, const BlockingFindings&) = default;
};

// Which of the merged proposals the service keeps (positions into the list
// that was handed to `finalize_suggestions`), and its rule step.
struct FinalizeOutcome {
  std::vector<std::uint32_t> kept;
  std::optional<std::string> rule_executed;

  friend bool operator==(const FinalizeOutcome&, const FinalizeOutcome&) = default;
};

// A failed operation gives one text; for the remote engine it is the text
// of a PassError (pass_error_text). The pass driver counts such failures.
template <class T>
using EngineResult = Result<T, std::string>;

// Thread-safe: one engine is shared (std::shared_ptr) by every worker of a
// run, the lease worker and the window, and every operation may run on
// several threads at once. The operations are const because none changes
// the engine as its callers see it; an implementation that keeps
// bookkeeping locks it itself. No operation may throw on purpose: a throw
// is caught per admission and recorded as a failure of that admission.
class AnalysisEngine {
 public:
  virtual ~AnalysisEngine() = default;

  // The version block of the opened run; none when there is no service run.
  virtual std::optional<records::Versions> versions() const = 0;
  // True once the run holds a stop reason.
  virtual bool is_halted() const = 0;
  // True when the admission with this AN is not part of the opened run.
  virtual bool is_outside_run(std::string_view an) const = 0;
  // True when the run's version block allows review passes.
  virtual bool supports_passes() const = 0;
  // Base review pass `pass` (0 to 4) of the admission.
  virtual EngineResult<PassOutcome> run_pass(const records::Record& admission, std::uint32_t pass) const = 0;
  // The blocking findings of the admission as coded.
  virtual EngineResult<BlockingFindings> case_blocking_findings(const records::Record& admission) const = 0;
  // Which of `suggestions` (the admission's merged proposals) to keep.
  virtual EngineResult<FinalizeOutcome> finalize_suggestions(
      const records::Record& admission, const std::vector<records::Suggestion>& suggestions) const = 0;
  // Correction pass `correction` (0 to 2) for the seed of one dropped
  // proposal.
  virtual EngineResult<PassOutcome> filtered_correction(const records::Record& admission, std::uint32_t correction,
                                                        const protocol::CorrectionSeedWire& seed) const = 0;

 protected:
  AnalysisEngine() = default;
  AnalysisEngine(const AnalysisEngine&) = default;
  AnalysisEngine& operator=(const AnalysisEngine&) = default;
};

}  // namespace kavrin::analysis
