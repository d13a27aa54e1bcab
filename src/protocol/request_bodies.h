// The bodies of the requests that carry review work to the analysis service:
// a pass (POST /v1/analyses/{analysis_id}/passes) and the recovery of a
// failed pass (POST /v1/analyses/{analysis_id}/recover). Both are written
// once, saved byte for byte in the run's journal and sent (and re-sent) from
// the saved bytes, so these writers are the one source of what the service
// receives. The finalize body is FinalizeRequest (finalize_request.h).
//
// Bodies are compact JSON, members in declaration order. The evidence of a
// pass and the payload of a recovery are copied verbatim: the evidence as
// the canonical text the run's evidence binding holds (so its digest is the
// one the service checks), the payload as it stands in the saved pass body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "protocol/origin_wire.h"
#include "protocol/slot.h"
#include "protocol/stage2_reading.h"
#include "records/versions.h"

namespace kavrin::protocol {

// One JSON value kept as its exact text. Read from text, it is the bytes the
// value spans (checked for syntax only); read from a value tree, the tree's
// compact text. Written as it is.
struct RawJson {
  std::string text;

  friend bool operator==(const RawJson&, const RawJson&) = default;

  // Ok when `text` is exactly one JSON value, white space around it allowed.
  Read<void> check() const;
};

struct RawJsonCodec {
  static Read<void> read_text(json::TextReader& r, RawJson& out);
  static Read<void> read_value(const json::Value& v, RawJson& out);
  static void write(json::Writer& w, const RawJson& v) { w.raw(v.text); }
  static json::Value to_value(const RawJson& v);
};

// What a correction pass is to correct: a correction seed of an earlier
// job's result. `invalid_refs` may be empty; `current_code` is null when the
// seed names none. `origin` is the seed's origin as it came.
struct CorrectionRequest {
  std::string origin_job_id;
  std::string kind;
  std::string proposed_code;
  std::string source_proposed_code;
  std::vector<std::string> invalid_refs;
  OriginWire origin;
  std::optional<std::string> current_code;

  friend bool operator==(const CorrectionRequest&, const CorrectionRequest&) = default;

  static constexpr std::string_view kJsonName = "CorrectionRequest";
  static constexpr auto json_fields() {
    return std::tuple{json::field("origin_job_id", &CorrectionRequest::origin_job_id),
                      json::field("kind", &CorrectionRequest::kind),
                      json::field("proposed_code", &CorrectionRequest::proposed_code),
                      json::field("source_proposed_code", &CorrectionRequest::source_proposed_code),
                      json::field("invalid_refs", &CorrectionRequest::invalid_refs),
                      json::field("origin", &CorrectionRequest::origin),
                      json::field("current_code", &CorrectionRequest::current_code, json::kExplicitNull)};
  }
};

inline constexpr std::string_view kProposalOperation = "proposal";
inline constexpr std::string_view kCorrectionOperation = "correction";

// What a pass is to do: a proposal pass ("proposal", on a base slot) sends
// the evidence; a correction pass ("correction", on a correction slot) the
// evidence and the correction.
struct PassPayload {
  std::string operation;
  RawJson evidence;
  std::optional<CorrectionRequest> correction;

  friend bool operator==(const PassPayload&, const PassPayload&) = default;

  static PassPayload proposal(std::string canonical_evidence);
  static PassPayload correction_pass(std::string canonical_evidence, CorrectionRequest correction);

  static constexpr std::string_view kJsonName = "PassPayload";
  static constexpr auto json_fields() {
    return std::tuple{json::field("operation", &PassPayload::operation),
                      json::field<RawJsonCodec>("evidence", &PassPayload::evidence),
                      json::field("correction", &PassPayload::correction, json::kSkipIfNone)};
  }
};

struct PassBody {
  std::string operation_key;
  Slot slot;
  records::Versions versions;
  std::uint32_t recovery_generation = 0;
  PassPayload payload;

  friend bool operator==(const PassBody&, const PassBody&) = default;

  static constexpr std::string_view kJsonName = "PassBody";
  static constexpr auto json_fields() {
    return std::tuple{json::field("operation_key", &PassBody::operation_key),
                      json::field("slot", &PassBody::slot),
                      json::field("versions", &PassBody::versions),
                      json::field("recovery_generation", &PassBody::recovery_generation),
                      json::field("payload", &PassBody::payload)};
  }

  // The exact body. Refused (nothing may be saved or sent) when the
  // payload's operation does not match its form ("proposal" without a
  // correction, "correction" with one) or the evidence is not one JSON value.
  Read<std::string> serialize() const;
  // Reads a body (the developer tool's input): undeclared members skipped,
  // the evidence kept as its exact text.
  static Read<PassBody> deserialize(std::string_view json_text);
};

// The body of a recovery: the failed pass's slot, versions, recovery
// generation and payload under a new operation key; the same five members in
// the same order as the pass body.
struct Envelope {
  std::string operation_key;
  Slot slot;
  records::Versions versions;
  std::uint32_t recovery_generation = 0;
  RawJson payload;

  friend bool operator==(const Envelope&, const Envelope&) = default;

  static constexpr std::string_view kJsonName = "Envelope";
  static constexpr auto json_fields() {
    return std::tuple{json::field("operation_key", &Envelope::operation_key),
                      json::field("slot", &Envelope::slot),
                      json::field("versions", &Envelope::versions),
                      json::field("recovery_generation", &Envelope::recovery_generation),
                      json::field<RawJsonCodec>("payload", &Envelope::payload)};
  }

  // The recovery of the pass whose saved body is `saved_pass_body`: the body
  // is read strictly (a repeated member or a non-finite number refuses it),
  // then its members are taken with the payload's bytes unchanged, and
  // `operation_key` replaces the pass's key.
  static Read<Envelope> recover(std::string_view saved_pass_body, std::string operation_key);

  // The exact body; refused when the payload is not one JSON value.
  Read<std::string> serialize() const;
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::CorrectionRequest>;
extern template struct kavrin::json::Codec<kavrin::protocol::PassPayload>;
extern template struct kavrin::json::Codec<kavrin::protocol::PassBody>;
extern template struct kavrin::json::Codec<kavrin::protocol::Envelope>;
