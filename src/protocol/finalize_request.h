// The body of the finalize exchange of one admission (POST
// /v1/analysis/finalize): the run's version block, the admission's evidence
// and the candidate proposals whose fate the service decides. The body is
// never journaled; it is checked (check_finalize_request, reply_checks.h)
// and guarded as outbound text before it is sent.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "evidence/evidence.h"
#include "json/codec.h"
#include "platform/result.h"
#include "records/versions.h"

namespace kavrin::protocol {

// One proposal sent for finalizing. `kind` is one of "add_sdx",
// "refine_sdx", "refine_pdx", "change_pdx"; `current_code` is none for an
// added code (written as null).
struct FinalizeCandidate {
  std::string kind;
  std::optional<std::string> current_code;
  std::string proposed_code;
  std::vector<std::string> evidence_refs;
  std::string confidence;
  double delta_adjrw = 0;

  friend bool operator==(const FinalizeCandidate&, const FinalizeCandidate&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "FinalizeCandidate";
  static constexpr auto json_fields() {
    return std::tuple{json::field("kind", &FinalizeCandidate::kind),
                      json::field("current_code", &FinalizeCandidate::current_code),
                      json::field("proposed_code", &FinalizeCandidate::proposed_code),
                      json::field("evidence_refs", &FinalizeCandidate::evidence_refs),
                      json::field("confidence", &FinalizeCandidate::confidence),
                      json::field("delta_adjrw", &FinalizeCandidate::delta_adjrw)};
  }
};

// Candidate indices in a finalize reply count from 0 in the order of
// `candidates`.
struct FinalizeRequest {
  records::Versions versions;
  evidence::Evidence evidence;
  std::vector<FinalizeCandidate> candidates;

  friend bool operator==(const FinalizeRequest&, const FinalizeRequest&) = default;

  // The exact body: compact JSON with the members `versions`, `evidence`
  // (written through the evidence view, so in the canonical member order and
  // without an empty claim `services` list) and `candidates`, in this order.
  // Requires: check_finalize_request passed (a non-finite number would be
  // written as null).
  static std::string serialize(const records::Versions& versions, const evidence::EvidenceView& evidence,
                               std::span<const FinalizeCandidate> candidates);
  std::string serialize() const { return serialize(versions, evidence.view(), candidates); }

  // Reads a body back from JSON text (the developer tool and the tests):
  // undeclared members refused at every level, only white space after the
  // value. Nothing is checked beyond the types.
  static Result<FinalizeRequest, json::Error> deserialize(std::string_view json_text);

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "FinalizeRequest";
  static constexpr auto json_fields() {
    return std::tuple{json::field("versions", &FinalizeRequest::versions),
                      json::field("evidence", &FinalizeRequest::evidence),
                      json::field("candidates", &FinalizeRequest::candidates)};
  }
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::FinalizeCandidate>;
extern template struct kavrin::json::Codec<kavrin::protocol::FinalizeRequest>;
