/*
 * Fills a variant from a parsed value or from text through the shared wire readers, and measures a
 * filled variant against the reply limits.
 */
#include "protocol/variant_wire.h"

#include <algorithm>

#include "evidence/evidence_bounds.h"
#include "protocol/internal/wire_reading.h"
#include "protocol/reply_checks.h"

namespace kavrin::protocol {

Read<VariantWire> VariantWire::from_value(const json::Value& v) { return internal::read_value<VariantWire>(v); }
Read<VariantWire> VariantWire::deserialize(json::TextReader& r) { return internal::read_text<VariantWire>(r); }

bool VariantWire::check_bounds() const {
  if (!evidence::is_code_token(code)) return false;
  // size() counts bytes, not characters: at three UTF-8 bytes each, 2730 Thai letters (8190 bytes)
  // fit in 8192.
  for (const std::string* text : {&rationale, &note, &review_note, &nhso_advice}) {
    if (text->size() > kMaxReplyTextBytes) return false;
  }
  if (claim_rules.size() > kMaxVariantListEntries || claim_details.size() > kMaxVariantListEntries ||
      nhso_rules.size() > kMaxVariantListEntries) {
    return false;
  }
  if (std::any_of(claim_details.begin(), claim_details.end(),
                  [](const std::string& d) { return d.size() > kMaxReplyTextBytes; })) {
    return false;
  }
  // An absent rewrite passes before anything is dereferenced; the count is tested ahead of the
  // scan of the codes.
  return !rewrite || (rewrite->remove_secondary_codes.size() <= kMaxRewriteCodes &&
                      !evidence::any_invalid_code_token(rewrite->remove_secondary_codes));
}

}  // namespace kavrin::protocol
