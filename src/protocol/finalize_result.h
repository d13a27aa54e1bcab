// The service's decision on the candidates of one finalize request: which it
// keeps, which it drops and why, the chart findings it reports as blocking,
// and the versions, evidence and rule it decided under. Read from a parsed
// value only (the finalize reply is always parsed strictly first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "protocol/chart_finding.h"
#include "protocol/result_versions.h"
#include "protocol/stage2_reading.h"
#include "records/versions.h"

namespace kavrin::protocol {

// `index` counts from 0 in the order of the request's candidates.
struct RankedDrop {
  std::uint32_t index = 0;
  std::string reason;

  friend bool operator==(const RankedDrop&, const RankedDrop&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "RankedDrop";
  static constexpr auto json_fields() {
    return std::tuple{json::field("index", &RankedDrop::index), json::field("reason", &RankedDrop::reason)};
  }

  static Read<std::vector<RankedDrop>> from_value_list(const json::Value& v);
};

// Reading neither sorts, bounds nor relates `kept` and `drops`; the finalize
// exchange checks the result against its own request afterwards. An absent
// `blocking_findings` is the empty list (null is refused); it and
// `rule_executed` may be left off the end of the array form.
struct FinalizeResult {
  ResultVersions versions;
  std::string evidence_digest;
  std::vector<std::uint32_t> kept;
  std::vector<RankedDrop> drops;
  std::vector<ChartFindingWire> blocking_findings;
  std::optional<std::string> rule_executed;

  friend bool operator==(const FinalizeResult&, const FinalizeResult&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "FinalizeResult";
  static constexpr auto json_fields() {
    return std::tuple{json::field("versions", &FinalizeResult::versions),
                      json::field("evidence_digest", &FinalizeResult::evidence_digest),
                      json::field("kept", &FinalizeResult::kept),
                      json::field("drops", &FinalizeResult::drops),
                      json::field("blocking_findings", &FinalizeResult::blocking_findings, json::kDefault),
                      json::field("rule_executed", &FinalizeResult::rule_executed, json::kDefault)};
  }

  static Read<FinalizeResult> from_value(const json::Value& v);

  // True when this reply answers the request that was sent: at most 64
  // blocking findings, each passing check_blocking_finding; the same version
  // block as `sent_versions`; `rule_executed`, when present, the sent rule
  // or a numbered revision of it (matches_code_or_revision); the expected
  // evidence digest, byte for byte; and every one of the `sent_candidates`
  // (at most 512) named exactly once by `kept` or `drops`, each drop with a
  // reason of 1 to 64 bytes. A reply that fails is not used at all.
  [[nodiscard]] bool verify(std::string_view expected_digest, const records::Versions& sent_versions,
                            std::size_t sent_candidates) const;
};

// The six members compared in order, byte for byte (no trimming, no case
// folding).
bool versions_eq(const ResultVersions& answer, const records::Versions& sent);

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::RankedDrop>;
extern template struct kavrin::json::Codec<kavrin::protocol::FinalizeResult>;
