// Checks of what the analysis service is sent at the end of an admission's
// review and of what it answers, against the stage-2 contract:
// - check_finalize_request bounds a finalize request before it is written;
// - FinalizeResult::verify (finalize_result.h) holds a finalize reply against
//   its request;
// - matches_code_or_revision, check_blocking_finding with next_chart_finding
//   and VariantWire::check_bounds (variant_wire.h) serve the stage-2 result
//   decoder.
// Every check is pure and thread-safe, repairs nothing and stops at the
// first failure. Counts are tested before their lists are walked.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/evidence_error.h"
#include "platform/result.h"
#include "protocol/chart_finding.h"
#include "protocol/finalize_request.h"

namespace kavrin::protocol {

inline constexpr std::size_t kMaxFinalizeCandidates = 512;
inline constexpr std::size_t kMaxFinalizeEvidenceRefs = 512;
inline constexpr std::size_t kMaxFinalizeEvidenceRefBytes = 8192;
inline constexpr std::size_t kMaxVersionMemberBytes = 64;
inline constexpr std::size_t kMaxConfidenceBytes = 64;
inline constexpr double kMaxFinalizeDelta = 1'000'000.0;

inline constexpr std::size_t kMaxBlockingFindings = 64;
inline constexpr std::size_t kMaxDropReasonBytes = 64;
inline constexpr std::size_t kMaxFindingRuleBytes = 64;
inline constexpr std::size_t kMaxReplyTextBytes = 8192;  // finding and variant texts
inline constexpr std::size_t kMaxFindingCodes = 512;
inline constexpr std::size_t kMaxVariantListEntries = 64;  // claim rules, claim details, NHSO rules
inline constexpr std::size_t kMaxRewriteCodes = 512;

// The refusals of a finalize request (EvidenceError::Invalid sentences).
inline constexpr std::string_view kFinalizeEvidenceMismatch =
    "the finalize evidence does not match the stage-2 contract";
inline constexpr std::string_view kFinalizeVersionMember =
    "a finalize version tuple member is not a bounded non-empty token";
inline constexpr std::string_view kTooManyFinalizeCandidates = "too many finalize candidates";
inline constexpr std::string_view kFinalizeKindUnsupported = "a finalize candidate kind is not supported";
inline constexpr std::string_view kFinalizeCodeUnbounded = "a finalize code is not a bounded code";
inline constexpr std::string_view kTooManyFinalizeRefs = "too many evidence references on a finalize candidate";
inline constexpr std::string_view kFinalizeRefOutOfBounds = "a finalize evidence reference is outside its bounds";
inline constexpr std::string_view kFinalizeConfidenceUnbounded = "a finalize confidence token is not bounded";
inline constexpr std::string_view kFinalizeDeltaUnbounded = "a finalize delta is not a bounded finite number";

// A finalize code: 1 to 64 bytes of ASCII letters, digits, "-", ".", "/"
// and "_" (else kFinalizeCodeUnbounded), then free of identifier patterns
// (else IdentifierPattern).
Result<void, evidence::EvidenceError> check_finalize_code(std::string_view code);

// In this order: the evidence's bounds (IdentifierPattern passed through,
// any other failure kFinalizeEvidenceMismatch); each version member, api to
// policy (non-empty once Unicode white space is trimmed, at most 64 bytes as
// written, then free of identifier patterns; no character class); at most
// 512 candidates; then each candidate: its kind once trimmed, its proposed
// and then its current code, at most 512 references each 1 to 8192 bytes
// and free of identifier patterns, a confidence of at most 64 bytes free of
// identifier patterns, a finite delta of at most 1,000,000 either way.
// Nothing may be sent after a failure.
Result<void, evidence::EvidenceError> check_finalize_request(const FinalizeRequest& request);

// The finalize body of `request` (FinalizeRequest::serialize), made only
// after check_finalize_request passed; its refusal otherwise.
Result<std::string, evidence::EvidenceError> checked_finalize_body(const FinalizeRequest& request);

// True when `candidate` is `base` itself or a numbered revision of it:
// `base` followed by "-r" and a decimal number of at least 2 written without
// sign or leading zeros ("-r2", "-r10"; never "-r1", "-r01", "-r+2", "-r").
bool matches_code_or_revision(std::string_view base, std::string_view candidate);

// A chart finding that may block a claim: `rule` 1 to 64 bytes, `severity`
// exactly "violation", `title`, `detail` and `note` at most 8192 bytes each,
// at most 512 `codes`, each a code token, and `remove_secondary_code` absent
// or a code token.
bool check_blocking_finding(const ChartFindingWire& finding);

// Iteration over the chart findings of an optional leading list and then of
// an optional second list (an absent list is skipped). Borrows both lists:
// they must stay alive and unchanged while it is used.
struct ChartFindingCursor {
  std::span<const ChartFindingWire> leading;
  std::span<const ChartFindingWire> second;

  ChartFindingCursor(const std::optional<std::vector<ChartFindingWire>>& leading_list,
                     const std::optional<std::vector<ChartFindingWire>>& second_list = std::nullopt);
};

// The next finding, or null when both lists are used up.
const ChartFindingWire* next_chart_finding(ChartFindingCursor& cursor);

}  // namespace kavrin::protocol
