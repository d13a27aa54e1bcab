// ScriptedEngine: an AnalysisEngine that answers every operation from a
// script, per AN and pass number: the developer tool's engine for trying
// the pool and the pass driver without the service, and the tests' engine.
// The script is read from JSON (read_engine_script) or built in code.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "analysis/analysis_engine.h"
#include "json/codec.h"
#include "platform/result.h"
#include "protocol/candidate_wire.h"
#include "protocol/chart_finding.h"
#include "protocol/drop_wire.h"
#include "records/versions.h"

namespace kavrin::analysis {

// The answer of one review or correction pass: an error text, or a pass
// outcome made of these members (everything else of the result empty).
struct ScriptedPass {
  std::optional<std::string> error;
  std::vector<protocol::CandidateWire> candidates;
  std::vector<protocol::DropWire> drops;
  std::optional<std::vector<protocol::ChartFindingWire>> chart_findings;
  std::optional<std::string> rule_executed;
  std::uint32_t proposals_in = 0;

  static constexpr std::string_view kJsonName = "ScriptedPass";
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    using json::field;
    using json::kDefault;
    return std::tuple{field("error", &ScriptedPass::error, kDefault),
                      field("candidates", &ScriptedPass::candidates, kDefault),
                      field("drops", &ScriptedPass::drops, kDefault),
                      field("chart_findings", &ScriptedPass::chart_findings, kDefault),
                      field("rule_executed", &ScriptedPass::rule_executed, kDefault),
                      field("proposals_in", &ScriptedPass::proposals_in, kDefault)};
  }
};

struct ScriptedBlocking {
  std::optional<std::string> error;
  std::vector<protocol::ChartFindingWire> findings;
  std::optional<std::string> rule_executed;

  static constexpr std::string_view kJsonName = "ScriptedBlocking";
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    using json::field;
    using json::kDefault;
    return std::tuple{field("error", &ScriptedBlocking::error, kDefault),
                      field("findings", &ScriptedBlocking::findings, kDefault),
                      field("rule_executed", &ScriptedBlocking::rule_executed, kDefault)};
  }
};

struct ScriptedFinalize {
  std::optional<std::string> error;
  std::optional<std::vector<std::uint32_t>> kept;  // none: every position
  std::optional<std::string> rule_executed;

  static constexpr std::string_view kJsonName = "ScriptedFinalize";
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    using json::field;
    using json::kDefault;
    return std::tuple{field("error", &ScriptedFinalize::error, kDefault),
                      field("kept", &ScriptedFinalize::kept, kDefault),
                      field("rule_executed", &ScriptedFinalize::rule_executed, kDefault)};
  }
};

// The answers for one admission. A pass number past `passes` answers an
// empty pass; a correction number past `corrections` fails.
struct ScriptedAdmission {
  ScriptedBlocking blocking;
  std::vector<ScriptedPass> passes;
  std::vector<ScriptedPass> corrections;
  ScriptedFinalize finalize;
  // When present, run_pass throws std::runtime_error with this text (an
  // empty text: a throw of a non-standard type), to try the failure path.
  std::optional<std::string> throws;

  static constexpr std::string_view kJsonName = "ScriptedAdmission";
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    using json::field;
    using json::kDefault;
    return std::tuple{field("blocking", &ScriptedAdmission::blocking, kDefault),
                      field("passes", &ScriptedAdmission::passes, kDefault),
                      field("corrections", &ScriptedAdmission::corrections, kDefault),
                      field("finalize", &ScriptedAdmission::finalize, kDefault),
                      field("throws", &ScriptedAdmission::throws, kDefault)};
  }
};

struct EngineScript {
  std::optional<records::Versions> versions;
  bool halted = false;
  bool supports_passes = true;
  std::vector<std::string> outside_run;  // ANs not in the run
  std::map<std::string, ScriptedAdmission> admissions;
  ScriptedAdmission other;  // every AN not in `admissions`

  static constexpr std::string_view kJsonName = "EngineScript";
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    using json::field;
    using json::kDefault;
    return std::tuple{field("versions", &EngineScript::versions, kDefault),
                      field("halted", &EngineScript::halted, kDefault),
                      field("supports_passes", &EngineScript::supports_passes, kDefault),
                      field("outside_run", &EngineScript::outside_run, kDefault),
                      field("admissions", &EngineScript::admissions, kDefault),
                      field("other", &EngineScript::other, kDefault)};
  }
};

// The script of a JSON text, or the reader's message.
Result<EngineScript, std::string> read_engine_script(std::string_view text);

// Thread-safe: the script is only read; the call counters are atomic.
class ScriptedEngine final : public AnalysisEngine {
 public:
  explicit ScriptedEngine(EngineScript script) : script_(std::move(script)) {}

  std::optional<records::Versions> versions() const override { return script_.versions; }
  bool is_halted() const override { return script_.halted; }
  bool is_outside_run(std::string_view an) const override;
  bool supports_passes() const override { return script_.supports_passes; }
  EngineResult<PassOutcome> run_pass(const records::Record& admission, std::uint32_t pass) const override;
  EngineResult<BlockingFindings> case_blocking_findings(const records::Record& admission) const override;
  EngineResult<FinalizeOutcome> finalize_suggestions(const records::Record& admission,
                                                     const std::vector<records::Suggestion>& suggestions) const override;
  EngineResult<PassOutcome> filtered_correction(const records::Record& admission, std::uint32_t correction,
                                                const protocol::CorrectionSeedWire& seed) const override;

  // How often each operation was called.
  std::uint32_t pass_calls() const { return pass_calls_.load(); }
  std::uint32_t correction_calls() const { return correction_calls_.load(); }
  std::uint32_t finalize_calls() const { return finalize_calls_.load(); }
  std::uint32_t outside_run_calls() const { return outside_run_calls_.load(); }
  // The list handed to the last finalize call.
  std::vector<records::Suggestion> last_finalize_list() const;

 private:
  const ScriptedAdmission& admission_script(std::string_view an) const;

  EngineScript script_;
  mutable std::atomic<std::uint32_t> pass_calls_{0};
  mutable std::atomic<std::uint32_t> correction_calls_{0};
  mutable std::atomic<std::uint32_t> finalize_calls_{0};
  mutable std::atomic<std::uint32_t> outside_run_calls_{0};
  mutable std::mutex last_mutex_;
  mutable std::vector<records::Suggestion> last_finalize_;
};

}  // namespace kavrin::analysis
