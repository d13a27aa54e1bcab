// The engines of mock mode, which answer instead of the analysis service.
// MockCaseEngine serves the built-in mock claim set from the fixed mock
// examples, so that a mock run makes real proposals, drops and findings;
// FixedMockEngine serves any other data set with empty review answers, so
// that grouping, local checks, saving and export still run.
//
// Both are stateless and immutable: any number of workers call them at once
// without locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "analysis/analysis_engine.h"
#include "ingest/file_set.h"

namespace kavrin::analysis {

inline constexpr std::string_view kMsgMockCorrectionUnavailable = "filtered evidence correction is unavailable";

class FixedMockEngine final : public AnalysisEngine {
 public:
  std::optional<records::Versions> versions() const override { return std::nullopt; }
  bool is_halted() const override { return false; }
  bool is_outside_run(std::string_view) const override { return false; }
  bool supports_passes() const override { return true; }
  // The same empty answer for every admission: base slot `pass`, an
  // evidence digest of 64 "0", the local-review versions, nothing found.
  EngineResult<PassOutcome> run_pass(const records::Record& admission, std::uint32_t pass) const override;
  EngineResult<BlockingFindings> case_blocking_findings(const records::Record& admission) const override;
  // Keeps every suggestion, in order.
  EngineResult<FinalizeOutcome> finalize_suggestions(
      const records::Record& admission, const std::vector<records::Suggestion>& suggestions) const override;
  EngineResult<PassOutcome> filtered_correction(const records::Record& admission, std::uint32_t correction,
                                                const protocol::CorrectionSeedWire& seed) const override;
};

class MockCaseEngine final : public AnalysisEngine {
 public:
  std::optional<records::Versions> versions() const override { return std::nullopt; }
  bool is_halted() const override { return false; }
  bool is_outside_run(std::string_view) const override { return false; }
  bool supports_passes() const override { return true; }
  // A copy of the admission's fixture answer with every slot number of the
  // answer, its candidates and drops set to `pass`; or the fixture error.
  EngineResult<PassOutcome> run_pass(const records::Record& admission, std::uint32_t pass) const override;
  // A copy of the fixture's blocking findings; or the fixture error.
  EngineResult<BlockingFindings> case_blocking_findings(const records::Record& admission) const override;
  EngineResult<FinalizeOutcome> finalize_suggestions(
      const records::Record& admission, const std::vector<records::Suggestion>& suggestions) const override;
  EngineResult<PassOutcome> filtered_correction(const records::Record& admission, std::uint32_t correction,
                                                const protocol::CorrectionSeedWire& seed) const override;
};

// MockCaseEngine when `set` is the built-in mock claim set, else
// FixedMockEngine. Never fails.
std::shared_ptr<AnalysisEngine> select_mock_engine(const ingest::FileSet& set);

}  // namespace kavrin::analysis
