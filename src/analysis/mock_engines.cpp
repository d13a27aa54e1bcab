/*
 * Answers analysis requests either with an empty proposal result or with a copy of the fixture
 * that belongs to the admission. The file set decides once which engine is used, and callers then
 * work through the common engine interface. A failed fixture lookup becomes the error of the call
 * that made it. Finalizing and filtered correction don't look at fixtures and act the same in both
 * engines.
 */
#include "analysis/mock_engines.h"

#include <string>

#include "analysis/mock_cases.h"
#include "evidence/version_tuples.h"

namespace kavrin::analysis {

namespace {

// Names each suggestion by its index in the list passed in: three suggestions give {0, 1, 2}, and
// an empty list gives an empty `kept`.
EngineResult<FinalizeOutcome> keep_all(const std::vector<records::Suggestion>& suggestions) {
  FinalizeOutcome outcome;
  outcome.kept.reserve(suggestions.size());
  for (std::size_t i = 0; i < suggestions.size(); ++i) outcome.kept.push_back(static_cast<std::uint32_t>(i));
  return outcome;
}

// The pass driver takes this error as a correction that brought nothing: it records the original
// drop and notes no failure.
EngineResult<PassOutcome> correction_unavailable() { return Err{std::string(kMsgMockCorrectionUnavailable)}; }

// Pass numbers run from 0 to 4, so the one-byte origin slot holds them.
void restamp(protocol::Stage2Result& r, std::uint32_t pass) {
  const auto slot = static_cast<std::uint8_t>(pass);
  r.slot.index = pass;
  for (protocol::CandidateWire& c : r.candidates) {
    c.origin.slot = slot;
    // Occurrences hold their own slot number, so changing the origin alone would leave one answer
    // naming two passes.
    for (protocol::OriginWire& o : c.occurrences) o.slot = slot;
  }
  for (protocol::DropWire& d : r.drops) {
    d.origin.slot = slot;
    for (protocol::OriginWire& o : d.occurrences) o.slot = slot;
    if (d.correction) d.correction->origin.slot = slot;
  }
}

}  // namespace

EngineResult<PassOutcome> FixedMockEngine::run_pass(const records::Record&, std::uint32_t pass) const {
  const records::Versions v = evidence::local_review();
  PassOutcome out;
  protocol::Stage2Result& r = out.result;
  r.schema = std::string(protocol::kStage2ResultSchema);
  r.evidence_digest = std::string(64, '0');
  r.versions = {v.api, v.schema, v.config, v.rule, v.safeguard, v.policy};
  r.operation = "proposal";
  r.slot = {"base", pass};
  r.generation = 0;
  return out;
}

EngineResult<BlockingFindings> FixedMockEngine::case_blocking_findings(const records::Record&) const {
  // With no findings the pass driver goes on to the passes; a single one would end the admission
  // there.
  return BlockingFindings{};
}

EngineResult<FinalizeOutcome> FixedMockEngine::finalize_suggestions(
    const records::Record&, const std::vector<records::Suggestion>& suggestions) const {
  return keep_all(suggestions);
}

EngineResult<PassOutcome> FixedMockEngine::filtered_correction(const records::Record&, std::uint32_t,
                                                               const protocol::CorrectionSeedWire&) const {
  return correction_unavailable();
}

EngineResult<PassOutcome> MockCaseEngine::run_pass(const records::Record& admission, std::uint32_t pass) const {
  auto fixture = mock_fixture_for(admission);
  if (!fixture.ok()) return Err{std::move(fixture).error()};
  PassOutcome out;
  out.result = (*fixture)->result;
  // Works on the copy, so the fixture keeps its own slot numbers for later calls.
  restamp(out.result, pass);
  return out;
}

EngineResult<BlockingFindings> MockCaseEngine::case_blocking_findings(const records::Record& admission) const {
  auto fixture = mock_fixture_for(admission);
  if (!fixture.ok()) return Err{std::move(fixture).error()};
  return BlockingFindings{(*fixture)->blocking_findings, std::nullopt};
}

EngineResult<FinalizeOutcome> MockCaseEngine::finalize_suggestions(
    const records::Record&, const std::vector<records::Suggestion>& suggestions) const {
  return keep_all(suggestions);
}

EngineResult<PassOutcome> MockCaseEngine::filtered_correction(const records::Record&, std::uint32_t,
                                                              const protocol::CorrectionSeedWire&) const {
  return correction_unavailable();
}

std::shared_ptr<AnalysisEngine> select_mock_engine(const ingest::FileSet& set) {
  if (is_mock_case_set(set)) return std::make_shared<MockCaseEngine>();
  return std::make_shared<FixedMockEngine>();
}

}  // namespace kavrin::analysis
