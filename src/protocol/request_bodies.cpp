/*
 * Builds and reads the pass and recovery bodies while keeping embedded JSON as text. RawJsonCodec
 * writes that text raw, so both serialize methods first run RawJson::check on it.
 * Envelope::recover links the two bodies: it carries a saved pass's payload over and swaps the
 * key.
 */
#include "protocol/request_bodies.h"

#include "json/parse.h"
#include "json/writer.h"

namespace kavrin::protocol {

Read<void> RawJson::check() const {
  json::TextReader r(text);
  KAVRIN_TRY(r.ignore_value());
  return r.end();
}

Read<void> RawJsonCodec::read_text(json::TextReader& r, RawJson& out) {
  // White space is skipped first so that the copy starts at the value itself; spaces inside the
  // value stay.
  r.parse_whitespace();
  const std::size_t start = r.index();
  KAVRIN_TRY(r.ignore_value());
  out.text.assign(r.text().substr(start, r.index() - start));
  return {};
}

Read<void> RawJsonCodec::read_value(const json::Value& v, RawJson& out) {
  out.text = json::write_compact(v);
  return {};
}

json::Value RawJsonCodec::to_value(const RawJson& v) {
  auto parsed = json::parse_value(v.text);
  return parsed.ok() ? std::move(parsed).value() : json::Value();
}

PassPayload PassPayload::proposal(std::string canonical_evidence) {
  return {std::string(kProposalOperation), {std::move(canonical_evidence)}, std::nullopt};
}

PassPayload PassPayload::correction_pass(std::string canonical_evidence, CorrectionRequest correction) {
  return {std::string(kCorrectionOperation), {std::move(canonical_evidence)}, std::move(correction)};
}

Read<std::string> PassBody::serialize() const {
  const bool matches = payload.correction ? payload.operation == kCorrectionOperation
                                          : payload.operation == kProposalOperation;
  if (!matches) {
    return Err{json::custom_error("the pass payload's operation `" + payload.operation + "` does not match its form")};
  }
  // The evidence goes out raw, so text that is not one JSON value would spoil the whole body.
  KAVRIN_TRY(payload.evidence.check());
  return json::to_compact(*this);
}

Read<PassBody> PassBody::deserialize(std::string_view json_text) { return json::from_text<PassBody>(json_text); }

Read<Envelope> Envelope::recover(std::string_view saved_pass_body, std::string operation_key) {
  // The strict parse serves only to refuse a body. Its tree is not used, because a payload taken
  // from a tree would be rewritten as compact text.
  KAVRIN_TRY(json::parse_json_strict(saved_pass_body));
  Envelope out = KAVRIN_TRY(json::from_text<Envelope>(saved_pass_body));
  out.operation_key = std::move(operation_key);
  return out;
}

Read<std::string> Envelope::serialize() const {
  KAVRIN_TRY(payload.check());
  return json::to_compact(*this);
}

}  // namespace kavrin::protocol
