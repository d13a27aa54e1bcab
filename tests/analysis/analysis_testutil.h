// Fixtures of the analysis tests: a grouper whose answers follow a weight
// per diagnosis code, admissions, and the pieces of review answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/admission_grouper.h"
#include "analysis/scripted_engine.h"
#include "protocol/candidate_wire.h"
#include "protocol/chart_finding.h"
#include "protocol/drop_wire.h"
#include "records/record.h"

namespace kavrin::analysis::testing {

// AdjRW (and RW) = 1.0 + the weights of the admission's diagnosis codes.
// A code in `ungroupable` makes the grouping invalid; an AN in `failing`
// makes the grouper fail; an AN in `throwing` makes it throw. A code in
// `unusable` is one the grouper leaves out as a secondary diagnosis.
class FakeGrouper final : public AdmissionGrouper {
 public:
  std::map<std::string, double> weights;
  std::set<std::string> ungroupable;
  std::set<std::string> failing;
  std::set<std::string> throwing;
  std::set<std::string> unusable;

  Result<grouper::GroupOutcome, std::string> group_outcome(const records::Record& record) const override;
  std::optional<std::string> secondary_code_refusal(const records::Record& record,
                                                    std::string_view code) const override;
};

// An admission with the principal diagnosis "I10" and the given secondary
// codes; plain enough that its evidence builds.
records::Record admission(const std::string& an, const std::vector<std::string>& secondary = {});

// An add_sdx candidate for `code`.
protocol::CandidateWire candidate(std::uint32_t ordinal, const std::string& code,
                                  const std::string& confidence = "medium");

// A drop of an add_sdx proposal of `code`, optionally with a correction seed
// towards `target`.
protocol::DropWire drop(std::uint32_t ordinal, const std::string& reason, const std::string& code,
                        const std::optional<std::string>& target = std::nullopt);

protocol::ChartFindingWire finding(const std::string& rule, const std::string& note,
                                   const std::optional<std::string>& remove = std::nullopt,
                                   const std::vector<std::string>& codes = {});

// A pass that answers these candidates and drops.
ScriptedPass pass_of(std::vector<protocol::CandidateWire> candidates, std::vector<protocol::DropWire> drops = {});
ScriptedPass failed_pass();

}  // namespace kavrin::analysis::testing
