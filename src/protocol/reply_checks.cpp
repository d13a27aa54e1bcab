/*
 * Refuses a finalize request that breaks its limits before any body is made, and judges single
 * pieces of a stage-2 answer. checked_finalize_body runs check_finalize_request over the evidence,
 * the versions and the candidates, and serializes once they pass; KAVRIN_TRY hands a helper's
 * refusal straight up. The identifier-pattern scan comes after the length checks, so it runs on
 * bounded text. The reply checks return a bare bool, and a cursor walks two borrowed finding lists
 * in order.
 */
#include "protocol/reply_checks.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "evidence/evidence_bounds.h"
#include "records/unicode_text.h"

namespace kavrin::protocol {

namespace {

using evidence::EvidenceError;

constexpr std::array<std::string_view, 4> kFinalizeKinds = {"add_sdx", "refine_sdx", "refine_pdx", "change_pdx"};

bool is_finalize_kind(std::string_view kind) {
  // Surrounding white space is ignored for the comparison only; the candidate keeps its kind as
  // written.
  std::string_view trimmed = records::trim_white_space(kind);
  for (std::string_view k : kFinalizeKinds) {
    if (k == trimmed) return true;
  }
  return false;
}

Result<void, EvidenceError> check_version_member(std::string_view member) {
  // Trimming serves the emptiness test alone: a member of blanks is refused, while the length
  // counts the untrimmed bytes, so 60 letters with 5 spaces around them make 65 and fail.
  if (records::trim_white_space(member).empty() || member.size() > kMaxVersionMemberBytes) {
    return Err{EvidenceError::invalid(kFinalizeVersionMember)};
  }
  return evidence::contains_identifier_pattern(member);
}

Result<void, EvidenceError> check_candidate(const FinalizeCandidate& c) {
  if (!is_finalize_kind(c.kind)) return Err{EvidenceError::invalid(kFinalizeKindUnsupported)};
  KAVRIN_TRY(check_finalize_code(c.proposed_code));
  if (c.current_code) KAVRIN_TRY(check_finalize_code(*c.current_code));
  if (c.evidence_refs.size() > kMaxFinalizeEvidenceRefs) return Err{EvidenceError::invalid(kTooManyFinalizeRefs)};
  for (const std::string& ref : c.evidence_refs) {
    if (ref.empty() || ref.size() > kMaxFinalizeEvidenceRefBytes) {
      return Err{EvidenceError::invalid(kFinalizeRefOutOfBounds)};
    }
    KAVRIN_TRY(evidence::contains_identifier_pattern(ref));
  }
  if (c.confidence.size() > kMaxConfidenceBytes) return Err{EvidenceError::invalid(kFinalizeConfidenceUnbounded)};
  KAVRIN_TRY(evidence::contains_identifier_pattern(c.confidence));
  // The finite test is needed beside the bound because a NaN compares false with > and would slip
  // through it.
  if (!std::isfinite(c.delta_adjrw) || std::fabs(c.delta_adjrw) > kMaxFinalizeDelta) {
    return Err{EvidenceError::invalid(kFinalizeDeltaUnbounded)};
  }
  return {};
}

}  // namespace

Result<void, EvidenceError> check_finalize_code(std::string_view code) {
  if (!evidence::is_bounded_code(code, /*allow_empty=*/false)) {
    return Err{EvidenceError::invalid(kFinalizeCodeUnbounded)};
  }
  return evidence::contains_identifier_pattern(code);
}

Result<void, EvidenceError> check_finalize_request(const FinalizeRequest& request) {
  if (auto bounds = request.evidence.check_bounds(); !bounds.ok()) {
    if (bounds.error().kind == EvidenceError::Kind::IdentifierPattern) return Err{bounds.error()};
    return Err{EvidenceError::invalid(kFinalizeEvidenceMismatch)};
  }
  const records::Versions& v = request.versions;
  for (std::string_view member : {v.api, v.schema, v.config, v.rule, v.safeguard, v.policy}) {
    KAVRIN_TRY(check_version_member(member));
  }
  if (request.candidates.size() > kMaxFinalizeCandidates) {
    return Err{EvidenceError::invalid(kTooManyFinalizeCandidates)};
  }
  for (const FinalizeCandidate& c : request.candidates) KAVRIN_TRY(check_candidate(c));
  return {};
}

Result<std::string, EvidenceError> checked_finalize_body(const FinalizeRequest& request) {
  KAVRIN_TRY(check_finalize_request(request));
  return request.serialize();
}

bool matches_code_or_revision(std::string_view base, std::string_view candidate) {
  if (candidate == base) return true;
  // For base "E11.9" and candidate "E11.9-r2" the sizes are 5 and 8, so 8 > 7 passes and the rest
  // is "2". The size test also keeps rest.front() below valid, since at least one byte follows
  // "-r".
  if (candidate.size() <= base.size() + 2 || !candidate.starts_with(base) ||
      candidate.substr(base.size(), 2) != "-r") {
    return false;
  }
  std::string_view rest = candidate.substr(base.size() + 2);
  // The number reading takes one leading "+"; the comparison with the
  // formatted revision below then refuses it, as it refuses leading zeros.
  if (rest.front() == '+') rest.remove_prefix(1);
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // A lone "+" leaves nothing to read, a trailing letter stops the reading early, and 4294967296
  // does not fit 32 bits; each is refused here.
  if (rest.empty() || ec != std::errc{} || end != rest.data() + rest.size() || n < 2) return false;
  return fmt::format("{}-r{}", base, n) == candidate;
}

bool check_blocking_finding(const ChartFindingWire& f) {
  if (f.rule.empty() || f.rule.size() > kMaxFindingRuleBytes) return false;
  if (f.severity != "violation") return false;
  if (f.title.size() > kMaxReplyTextBytes || f.detail.size() > kMaxReplyTextBytes ||
      f.note.size() > kMaxReplyTextBytes) {
    return false;
  }
  if (f.codes.size() > kMaxFindingCodes || evidence::any_invalid_code_token(f.codes)) return false;
  return !f.remove_secondary_code || evidence::is_code_token(*f.remove_secondary_code);
}

ChartFindingCursor::ChartFindingCursor(const std::optional<std::vector<ChartFindingWire>>& leading_list,
                                       const std::optional<std::vector<ChartFindingWire>>& second_list) {
  // The spans point into the caller's vectors. The default second_list is a temporary that is gone
  // after construction, but as it holds no list, nothing is left pointing at it.
  if (leading_list) leading = *leading_list;
  if (second_list) second = *second_list;
}

const ChartFindingWire* next_chart_finding(ChartFindingCursor& cursor) {
  // Pointers to the cursor's own spans let the step below shorten them in place; the finding
  // returned still lives in the caller's list.
  for (std::span<const ChartFindingWire>* list : {&cursor.leading, &cursor.second}) {
    if (!list->empty()) {
      const ChartFindingWire* next = &list->front();
      *list = list->subspan(1);
      return next;
    }
  }
  return nullptr;
}

}  // namespace kavrin::protocol
