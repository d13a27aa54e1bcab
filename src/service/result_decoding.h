// Whether a downloaded job result may be accepted, and the reading of its
// review answer. Every refusal is Malformed, whatever its cause: the cause
// is not reported. Both functions are pure: no state, no I/O, no lock;
// any thread may call them.
#pragma once

#include <string_view>

#include "journal/saved_request.h"
#include "platform/result.h"
#include "protocol/downloaded_result.h"
#include "protocol/stage2_result.h"
#include "service/service_error.h"

namespace kavrin::service {

// Largest counts of one review answer; one more of any is refused.
inline constexpr std::size_t kMaxResultCandidates = 512;
inline constexpr std::size_t kMaxResultDrops = 512;
inline constexpr std::size_t kMaxResultTreatment = 2;
inline constexpr std::size_t kMaxResultExclusions = 16'384;
inline constexpr std::size_t kMaxResultChartFindings = 64;
inline constexpr std::size_t kMaxResultRefs = 512;  // per list of a candidate, drop or seed
inline constexpr std::size_t kMaxResultTokenBytes = 64;
inline constexpr std::size_t kMaxResultNameBytes = 1024;
inline constexpr std::size_t kMaxResultTextBytes = 8192;

// Accepts `result` for the saved operation that asked for it, in this
// order: the echoed job, analysis, slot and generation (matches_job); the
// request's versions equal to the result's; `usable`; an object `content`;
// an RFC 3339 `cache_until`. Then, for a supported stage-2 version block,
// the content must be a review answer (decode_stage2_result) for the
// evidence the request sent (its digest re-derived from the saved body's
// payload evidence in canonical form) and of the operation it asked for;
// for any other block, an object of one member: "checks" (a non-empty list
// of treatment checks) for the auxiliary slot, "suggestions" (a list of raw
// proposals) for the others. The decoded answer is discarded.
Result<void, ServiceError> decode_result_payload(const journal::SavedOperation& operation,
                                                 const protocol::DownloadedResult& result);

// Reads `result.content` as a review answer (object or 12 to 14 positional
// members) and checks it against the result and the digest of the evidence
// that was sent: schema, digest, versions, the rule executed, the cloud
// safeguard's rewrites and chart findings, the operation, slot and
// generation words, the counts (before any list is walked), then every
// chart finding, treatment decision, candidate, drop and exclusion and the
// correction outcome within their bounds, and last the slot and generation
// equal to the result's. Returns the answer as read.
Result<protocol::Stage2Result, ServiceError> decode_stage2_result(const protocol::DownloadedResult& result,
                                                                  std::string_view expected_evidence_digest);

}  // namespace kavrin::service
