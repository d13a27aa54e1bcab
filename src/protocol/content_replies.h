// Two envelopes around answers whose bodies other records define:
// `TreatmentReply`, the content of an auxiliary pass's result that carries
// treatment checks instead of a review answer, and `FinalizeEnvelope`, the
// reply of POST /v1/analysis/finalize. The treatment reply refuses members
// it does not declare; the finalize envelope skips them (`request_id` and
// `server_time` among them).
#pragma once

#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "protocol/finalize_result.h"
#include "protocol/stage2_reading.h"
#include "records/treatment_check.h"

namespace kavrin::protocol {

// The checks are read with the check records' own rules (undeclared members
// refused). An empty list reads; the result decoding refuses it before.
struct TreatmentReply {
  std::vector<records::TreatmentCheck> checks;

  friend bool operator==(const TreatmentReply&, const TreatmentReply&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "TreatmentReply";
  static constexpr auto json_fields() { return std::tuple{json::field("checks", &TreatmentReply::checks)}; }

  static Read<TreatmentReply> from_value(const json::Value& v);
};

// The result is returned as read; the finalize exchange holds it against its
// request afterwards (FinalizeResult::verify).
struct FinalizeEnvelope {
  FinalizeResult content;

  friend bool operator==(const FinalizeEnvelope&, const FinalizeEnvelope&) = default;

  static constexpr std::string_view kJsonName = "FinalizeEnvelope";
  static constexpr auto json_fields() { return std::tuple{json::field("content", &FinalizeEnvelope::content)}; }

  static Read<FinalizeEnvelope> from_value(const json::Value& v);
};

}  // namespace kavrin::protocol

// Each record's codec is compiled once, in protocol/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::protocol::TreatmentReply>;
extern template struct kavrin::json::Codec<kavrin::protocol::FinalizeEnvelope>;
