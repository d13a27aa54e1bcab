/*
 * Decides whether a downloaded result is an acceptable answer to the saved request that asked for
 * it. decode_result_payload checks the result against the operation, then splits on its versions:
 * supported ones go through the full stage 2 decoding, others through a check of the older
 * one-member forms. For stage 2 it recomputes the digest of the evidence that was sent and
 * requires the answer to name it. Failures come out as Malformed, without saying which check
 * refused.
 */
#include "service/result_decoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "evidence/evidence.h"
#include "evidence/evidence_bounds.h"
#include "evidence/version_tuples.h"
#include "json/parse.h"
#include "json/writer.h"
#include "platform/sha256.h"
#include "protocol/content_replies.h"
#include "protocol/reply_checks.h"
#include "protocol/treatment_wire.h"
#include "records/raw_suggestion.h"

namespace kavrin::service {
namespace {

using protocol::CandidateWire;
using protocol::DropWire;
using protocol::Stage2Result;

// Results under this safeguard must carry rewrites and chart findings; see cloud_rewrites_present.
constexpr std::string_view kCloudSafeguard = "cloud-review-v1";

ServiceError malformed() { return ServiceError::of(ServiceError::Kind::Malformed); }

// The two sides are different types, so the six fields are compared one by one. A field added to
// both has to be added here as well.
bool versions_equal(const protocol::ResultVersions& a, const records::Versions& b) {
  return a.api == b.api && a.schema == b.schema && a.config == b.config && a.rule == b.rule &&
         a.safeguard == b.safeguard && a.policy == b.policy;
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (word == w) return true;
  return false;
}

// An absent text passes, and so does one of exactly the limit. The size is in bytes, so text
// outside ASCII reaches it with fewer characters.
bool at_most(const std::optional<std::string>& text, std::size_t bytes) { return !text || text->size() <= bytes; }

// Checks how many references there are, from 1 to kMaxResultRefs, not what they contain.
bool seed_refs_in_range(const std::vector<std::string>& refs) {
  return !refs.empty() && refs.size() <= kMaxResultRefs;
}

// The chart findings must be present but may be an empty list, and an answer without candidates
// passes on that alone. A twin is optional, but one that is there needs its own rewrite.
bool cloud_rewrites_present(const Stage2Result& r) {
  if (!r.chart_findings) return false;
  for (const CandidateWire& c : r.candidates) {
    if (!c.original.rewrite) return false;
    if (c.twin && !c.twin->rewrite) return false;
  }
  return true;
}

// Absent chart findings pass here; whether they are required depends on the safeguard and is
// settled separately.
bool counts_within(const Stage2Result& r) {
  return r.candidates.size() <= kMaxResultCandidates && r.drops.size() <= kMaxResultDrops &&
         r.treatment.size() <= kMaxResultTreatment && r.exclusions.size() <= kMaxResultExclusions &&
         (!r.chart_findings || r.chart_findings->size() <= kMaxResultChartFindings);
}

// The kind and status words are a closed set, so a new word from the service is refused until it
// is added here. The optional texts may be absent, but version must not be 0.
bool treatment_within(const protocol::TreatmentDecisionWire& d) {
  return is_one_of(d.kind, {"antibiotic", "prc"}) && is_one_of(d.status, {"found", "not_found", "uncertain"}) &&
         d.version != 0 && at_most(d.row_ref, kMaxResultTokenBytes) && at_most(d.source_code, kMaxResultTokenBytes) &&
         at_most(d.source_name, kMaxResultNameBytes) && at_most(d.ingredient_or_product, kMaxResultNameBytes);
}

// raw_code only has to be something that normalises to a code, while current_code, when present,
// must already be a code token. The reference lists may be empty; just their upper size is
// limited.
bool candidate_within(const CandidateWire& c) {
  return c.original.check_bounds() && (!c.twin || c.twin->check_bounds()) &&
         evidence::normalize_evidence_code(c.raw_code).has_value() &&
         (!c.current_code || evidence::is_code_token(*c.current_code)) && c.raw_refs.size() <= kMaxResultRefs &&
         c.canonical_refs.size() <= kMaxResultRefs && c.row_refs.size() <= kMaxResultRefs &&
         c.occurrences.size() <= kMaxResultRefs;
}

// The reason is the one text that must not be empty. The rejected codes are limited in size but
// not tested as codes, unlike the target code of a correction.
bool drop_within(const DropWire& d) {
  const protocol::RejectedWire& p = d.rejected;
  return !d.reason.empty() && d.reason.size() <= kMaxResultTokenBytes && d.note.size() <= kMaxResultTextBytes &&
         p.raw_code.size() <= kMaxResultTokenBytes && p.proposed_code.size() <= kMaxResultTokenBytes &&
         p.evidence_refs.size() <= kMaxResultRefs && p.rationale.size() <= kMaxResultTextBytes &&
         p.confidence.size() <= kMaxResultTokenBytes &&
         (!d.correction || (seed_refs_in_range(d.correction->invalid_refs) &&
                            evidence::is_code_token(d.correction->target_code) &&
                            d.correction->note.size() <= kMaxResultTextBytes));
}

bool correction_within(const protocol::CorrectionOutcomeWire& c) {
  return is_one_of(c.status, {"kept", "refused"}) && seed_refs_in_range(c.seed.invalid_refs) &&
         evidence::is_code_token(c.seed.target_code) && (!c.candidate || c.candidate->original.check_bounds());
}

// The checks in their fixed order; false at the first that fails.
bool answer_acceptable(const Stage2Result& r, const protocol::DownloadedResult& result,
                       std::string_view expected_digest) {
  const records::Versions& v = result.versions;
  // The digest ties the answer to the evidence: an answer worked out from other evidence stops
  // here, however well formed it is.
  if (r.schema != protocol::kStage2ResultSchema || r.evidence_digest != expected_digest) return false;
  if (!versions_equal(r.versions, v)) return false;
  if (r.rule_executed && !protocol::matches_code_or_revision(v.rule, *r.rule_executed)) return false;
  // Rewrites are demanded under this one safeguard; under another, their absence does not refuse
  // the answer.
  if (v.safeguard == kCloudSafeguard && !cloud_rewrites_present(r)) return false;
  if (!is_one_of(r.operation, {"proposal", "treatment", "correction"})) return false;
  if (!is_one_of(r.slot.kind, {"base", "auxiliary", "correction"})) return false;
  // Both numbers are signed in the answer, so negative values are refused before they are compared
  // with the slot and generation of the download.
  if (r.slot.index < 0 || r.generation < 0) return false;
  // Bounded before any list is walked element by element.
  if (!counts_within(r)) return false;
  if (r.chart_findings) {
    for (const auto& f : *r.chart_findings)
      if (!protocol::check_blocking_finding(f)) return false;
  }
  for (const auto& d : r.treatment)
    if (!treatment_within(d)) return false;
  for (const auto& c : r.candidates)
    if (!candidate_within(c)) return false;
  for (const auto& d : r.drops)
    if (!drop_within(d)) return false;
  // Each exclusion is a pair of positions in the candidate list. With 3 candidates, 0 to 2 are
  // valid and 3 is refused; with none, any exclusion fails.
  for (const auto& x : r.exclusions)
    if (x.first >= r.candidates.size() || x.second >= r.candidates.size()) return false;
  if (r.correction && !correction_within(*r.correction)) return false;
  // The answer names its own slot and generation, and these must agree with those the download was
  // delivered under, or an answer could be filed in the wrong place.
  if (r.slot.kind != protocol::spelling(result.slot.kind)) return false;
  // The upper bound stops an index that does not fit in 32 bits: 4294967296 is refused here and
  // cannot pass for slot 0.
  if (r.slot.index > static_cast<std::int64_t>(UINT32_MAX) || r.slot.index != result.slot.index) return false;
  return r.generation == result.generation;
}

// The digest of the evidence the saved request sent, and the operation it
// asked for (none when the payload names no text: it matches no answer).
struct SentPass {
  std::string evidence_digest;
  std::optional<std::string> operation;
};

// Returns nullopt when the body does not parse, has no payload evidence, or holds evidence that
// cannot be read or written canonically. A missing operation is not such a failure; it is left
// empty for the caller to compare.
std::optional<SentPass> sent_pass(std::string_view body) {
  auto tree = json::parse_value(body);
  if (!tree) return std::nullopt;
  const json::Value* payload = tree->find("payload");
  const json::Value* evidence = payload ? payload->find("evidence") : nullptr;
  if (evidence == nullptr) return std::nullopt;
  // The evidence is read back into its type and hashed in canonical form, so the digest does not
  // depend on how the saved body happens to be laid out.
  auto read = evidence::Evidence::from_canonical_bytes(json::write_compact(*evidence));
  if (!read) return std::nullopt;
  auto canonical = read->canonical_bytes();
  if (!canonical) return std::nullopt;
  SentPass out{platform::sha256_hex(*canonical), std::nullopt};
  const json::Value* operation = payload->find("operation");
  if (operation != nullptr && operation->is_string()) out.operation = std::string(operation->as_string());
  return out;
}

// The older answer forms: an object of exactly one member.
bool older_form_acceptable(const protocol::DownloadedResult& result) {
  // With exactly one member allowed, finding the expected name below also proves that nothing else
  // is in the object.
  const json::Object& members = result.content.as_object();
  if (members.size() != 1) return false;
  // Auxiliary slots carry a non-empty list of treatment checks; the other slots carry suggestions.
  if (result.slot.kind == protocol::SlotKind::auxiliary) {
    const json::Value* checks = result.content.find("checks");
    if (checks == nullptr || !checks->is_array() || checks->as_array().empty()) return false;
    const json::Array& elements = checks->as_array();
    // The elements are tested one level down before the whole reply is read as a TreatmentReply;
    // both have to succeed.
    if (!protocol::all_treatment_check_objects({elements.begin(), elements.size()})) return false;
    return protocol::TreatmentReply::from_value(result.content).ok();
  }
  const json::Value* suggestions = result.content.find("suggestions");
  return suggestions != nullptr && records::RawSuggestion::from_value(*suggestions).ok();
}

}  // namespace

// The digest comes from the caller, who must take it from the evidence that was sent and not from
// the result itself, or the comparison would prove nothing.
Result<Stage2Result, ServiceError> decode_stage2_result(const protocol::DownloadedResult& result,
                                                        std::string_view expected_evidence_digest) {
  auto read = Stage2Result::from_value(result.content);
  if (!read) return err(malformed());
  if (!answer_acceptable(*read, result, expected_evidence_digest)) return err(malformed());
  return std::move(read).value();
}

Result<void, ServiceError> decode_result_payload(const journal::SavedOperation& operation,
                                                 const protocol::DownloadedResult& result) {
  // The match between result and operation comes first, since it applies to both the stage 2 and
  // the older forms.
  if (!result.accept(operation)) return err(malformed());
  // Versions outside the supported set are judged by shape alone; the saved body is not parsed for
  // them.
  if (!evidence::is_supported(result.versions)) {
    if (!older_form_acceptable(result)) return err(malformed());
    return {};
  }
  auto sent = sent_pass(operation.request.body);
  if (!sent) return err(malformed());
  Stage2Result answer = KAVRIN_TRY(decode_stage2_result(result, sent->evidence_digest));
  // An empty optional never equals a string, so a request without an operation text matches no
  // answer. The decoded answer is then discarded: callers who want its content use
  // decode_stage2_result.
  if (sent->operation != answer.operation) return err(malformed());
  return {};
}

}  // namespace kavrin::service
