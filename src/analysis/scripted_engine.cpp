/*
 * Answers the engine's operations from a fixed script instead of doing any analysis. Each
 * per-admission operation first looks up the admission's script by its AN, then returns the
 * scripted error or builds an outcome from the scripted members. The script does not change after
 * construction; calls leave their traces only in the atomic counters and in the last finalize
 * list, which has its own mutex.
 */
#include "analysis/scripted_engine.h"

#include <algorithm>
#include <stdexcept>

namespace kavrin::analysis {

Result<EngineScript, std::string> read_engine_script(std::string_view text) {
  Result<EngineScript, json::Error> script = json::from_text<EngineScript>(text);
  if (!script) return Err{script.error().to_string()};
  return std::move(script).value();
}

namespace {

// Thrown for a script's `throws` with an empty text: not a std::exception.
struct ScriptedPanic {};

EngineResult<PassOutcome> outcome_of(const ScriptedPass& pass) {
  // A scripted error wins: the other members of the pass are then ignored.
  if (pass.error) return Err{*pass.error};
  PassOutcome out;
  out.result.candidates = pass.candidates;
  out.result.drops = pass.drops;
  out.result.chart_findings = pass.chart_findings;
  out.result.rule_executed = pass.rule_executed;
  out.result.metrics.proposals_in = pass.proposals_in;
  return out;
}

}  // namespace

// An admission listed by name replaces `other` as a whole, with no merging: one that sets only
// `throws` has no passes. The reference points into script_ and lives as long as the engine.
const ScriptedAdmission& ScriptedEngine::admission_script(std::string_view an) const {
  // Most scripts name no admission: no key is made for every call then.
  if (script_.admissions.empty()) return script_.other;
  auto it = script_.admissions.find(std::string(an));
  return it == script_.admissions.end() ? script_.other : it->second;
}

bool ScriptedEngine::is_outside_run(std::string_view an) const {
  ++outside_run_calls_;
  return std::find(script_.outside_run.begin(), script_.outside_run.end(), an) != script_.outside_run.end();
}

EngineResult<PassOutcome> ScriptedEngine::run_pass(const records::Record& admission, std::uint32_t pass) const {
  // Counted before the script is consulted, so calls that throw or fail are included.
  ++pass_calls_;
  const ScriptedAdmission& a = admission_script(admission.an);
  if (a.throws) {
    if (a.throws->empty()) throw ScriptedPanic{};
    throw std::runtime_error(*a.throws);
  }
  // Pass numbers start at 0: with two scripted passes, pass 2 gets the empty outcome, which is a
  // success and not an error.
  if (pass >= a.passes.size()) return PassOutcome{};
  return outcome_of(a.passes[pass]);
}

EngineResult<BlockingFindings> ScriptedEngine::case_blocking_findings(const records::Record& admission) const {
  // Does not look at `throws`, which acts in run_pass alone.
  const ScriptedBlocking& b = admission_script(admission.an).blocking;
  if (b.error) return Err{*b.error};
  return BlockingFindings{b.findings, b.rule_executed};
}

EngineResult<FinalizeOutcome> ScriptedEngine::finalize_suggestions(
    const records::Record& admission, const std::vector<records::Suggestion>& suggestions) const {
  ++finalize_calls_;
  {
    // The list is recorded before the error check, so a scripted failure still shows what was
    // handed in. The lock covers just the copy.
    std::lock_guard lock(last_mutex_);
    last_finalize_ = suggestions;
  }
  const ScriptedFinalize& f = admission_script(admission.an).finalize;
  if (f.error) return Err{*f.error};
  FinalizeOutcome out;
  out.rule_executed = f.rule_executed;
  // A present but empty `kept` keeps nothing, while an absent one keeps everything: three
  // suggestions give 0, 1, 2.
  if (f.kept) {
    out.kept = *f.kept;
  } else {
    for (std::uint32_t i = 0; i < suggestions.size(); ++i) out.kept.push_back(i);
  }
  return out;
}

EngineResult<PassOutcome> ScriptedEngine::filtered_correction(const records::Record& admission,
                                                              std::uint32_t correction,
                                                              const protocol::CorrectionSeedWire&) const {
  ++correction_calls_;
  const ScriptedAdmission& a = admission_script(admission.an);
  // Unlike a missing pass, a missing correction is an error. The seed plays no part in the answer.
  if (correction >= a.corrections.size()) return Err{std::string("filtered evidence correction is unavailable")};
  return outcome_of(a.corrections[correction]);
}

std::vector<records::Suggestion> ScriptedEngine::last_finalize_list() const {
  // Returns a copy, so a later finalize call cannot change the list under the reader; it is empty
  // before the first call.
  std::lock_guard lock(last_mutex_);
  return last_finalize_;
}

}  // namespace kavrin::analysis
