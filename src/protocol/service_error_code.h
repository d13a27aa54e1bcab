// The error codes of the analysis service's failure replies: 42 spellings in
// a fixed index order (the service client's message table follows it) and
// the catch-all `Unrecognized` (index 42) for any other text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "json/value.h"
#include "protocol/service_enums.h"
#include "protocol/stage2_reading.h"

namespace kavrin::protocol {

enum class ServiceErrorCode {
  unauthorized,
  token_revoked,
  not_found,
  insufficient_credits,
  no_valid_pack,
  pack_expired,
  idempotency_key_conflict,
  duplicate_client_ref,
  prompt_mismatch,
  slot_mismatch,
  slot_busy,
  schema_invalid,
  identifier_pattern_rejected,
  payload_too_large,
  version_unsupported,
  version_unavailable,
  rule_restart_refused,
  run_suspended,
  run_closed,
  work_in_flight,
  client_ref_mismatch,
  already_debited,
  policy_mismatch,
  lease_expired,
  deadline_exceeded,
  result_unavailable,
  result_pending,
  result_refused,
  recovery_not_allowed,
  budget_exhausted,
  recovery_budget_exhausted,
  refund_pending,
  refunded,
  throttled,
  attempt_limit,
  token_limit,
  cost_limit,
  internal,
  upstream_unavailable,
  recovery_generation_required,
  service_restored,
  equipment_unavailable,
  Unrecognized,
};

inline constexpr std::array<std::string_view, 42> kServiceErrorCodeNames = {
    "unauthorized",
    "token_revoked",
    "not_found",
    "insufficient_credits",
    "no_valid_pack",
    "pack_expired",
    "idempotency_key_conflict",
    "duplicate_client_ref",
    "prompt_mismatch",
    "slot_mismatch",
    "slot_busy",
    "schema_invalid",
    "identifier_pattern_rejected",
    "payload_too_large",
    "version_unsupported",
    "version_unavailable",
    "rule_restart_refused",
    "run_suspended",
    "run_closed",
    "work_in_flight",
    "client_ref_mismatch",
    "already_debited",
    "policy_mismatch",
    "lease_expired",
    "deadline_exceeded",
    "result_unavailable",
    "result_pending",
    "result_refused",
    "recovery_not_allowed",
    "budget_exhausted",
    "recovery_budget_exhausted",
    "refund_pending",
    "refunded",
    "throttled",
    "attempt_limit",
    "token_limit",
    "cost_limit",
    "internal",
    "upstream_unavailable",
    "recovery_generation_required",
    "service_restored",
    "equipment_unavailable",
};
constexpr std::span<const std::string_view> catch_all_names(ServiceErrorCode) { return kServiceErrorCodeNames; }

// What a failure reply says: its code, and for `service_restored` the
// service's current recovery generation when it names one.
struct ServiceErrorReply {
  ServiceErrorCode code = ServiceErrorCode::Unrecognized;
  std::optional<std::uint32_t> current_generation;

  friend bool operator==(const ServiceErrorReply&, const ServiceErrorReply&) = default;
};

// Reads the error of a failure reply (any status outside 200 to 299) from
// its parsed body: `error.code` through the catch-all rule, an absent
// `error` or `code` counting as null; any refusal of the code is
// `Unrecognized`, so a failure reply is always reported as one. For
// `service_restored`, `error.details.current_generation` as an unsigned
// 32-bit count, none when absent or not such a count.
ServiceErrorReply read_service_error(const json::Value& reply);

}  // namespace kavrin::protocol
