// The answer of the analysis service to one review pass of one admission
// (schema "stage2-result-v1"): the root record of the review answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "protocol/candidate_wire.h"
#include "protocol/chart_finding.h"
#include "protocol/correction_wire.h"
#include "protocol/drop_wire.h"
#include "protocol/exclusion_wire.h"
#include "protocol/origin_wire.h"
#include "protocol/result_versions.h"
#include "protocol/stage2_reading.h"
#include "protocol/treatment_wire.h"

namespace kavrin::protocol {

inline constexpr std::string_view kStage2ResultSchema = "stage2-result-v1";

// Texts are taken as sent: the reader compares neither `schema` nor
// `operation` nor `evidence_digest` nor `rule_executed` with anything; the
// result decoder does. The four lists are required (an empty array must
// still be sent). `correction` must stand in the array form (null: none);
// `chart_findings` and `rule_executed` may be left off its end. An absent or
// null `chart_findings` is none, which differs from an empty list.
struct Stage2Result {
  std::string schema;
  std::string evidence_digest;
  ResultVersions versions;
  std::string operation;
  SlotWire slot;
  std::int64_t generation = 0;
  std::vector<TreatmentDecisionWire> treatment;
  std::vector<CandidateWire> candidates;
  std::vector<DropWire> drops;
  std::vector<ExclusionWire> exclusions;
  MetricsWire metrics;
  std::optional<CorrectionOutcomeWire> correction;
  std::optional<std::vector<ChartFindingWire>> chart_findings;
  std::optional<std::string> rule_executed;

  friend bool operator==(const Stage2Result&, const Stage2Result&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "Stage2Result";
  static constexpr auto json_fields() {
    return std::tuple{json::field("schema", &Stage2Result::schema),
                      json::field("evidence_digest", &Stage2Result::evidence_digest),
                      json::field("versions", &Stage2Result::versions),
                      json::field("operation", &Stage2Result::operation),
                      json::field("slot", &Stage2Result::slot),
                      json::field("generation", &Stage2Result::generation),
                      json::field("treatment", &Stage2Result::treatment),
                      json::field("candidates", &Stage2Result::candidates),
                      json::field("drops", &Stage2Result::drops),
                      json::field("exclusions", &Stage2Result::exclusions),
                      json::field("metrics", &Stage2Result::metrics),
                      json::field("correction", &Stage2Result::correction),
                      json::field("chart_findings", &Stage2Result::chart_findings, json::kDefault),
                      json::field("rule_executed", &Stage2Result::rule_executed, json::kDefault)};
  }

  static Read<Stage2Result> from_value(const json::Value& v);
  static Read<Stage2Result> deserialize(json::TextReader& r);
  // The member's declaration index, or the unknown-field error listing the
  // fourteen keys.
  static Read<std::size_t> field_name(std::string_view key);
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::Stage2Result>;
