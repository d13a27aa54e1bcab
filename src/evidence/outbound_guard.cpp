#include "evidence/outbound_guard.h"

#include <fmt/format.h>

#include "evidence/internal/unicode_regex.h"

namespace kavrin::evidence {
namespace {


// Held apart from the bounds' identifier pattern of the same form, so that
// each check stands on its own.
const internal::UnicodeRegex& guard_number_pattern() {
  // \b\d{13}\b
  static const internal::UnicodeRegex pattern(KAVRIN_WORD_BEFORE "\\d{13}" KAVRIN_WORD_AFTER);
  return pattern;
}

bool holds(std::string_view text, std::string_view identifier) {
  return identifier.size() >= kMinIdentifierBytes && text.find(identifier) != std::string_view::npos;
}

std::string identifier_refusal(std::string_view identifier) {
  return fmt::format("identifier '{}' found in outbound prompt - refusing to send", identifier);
}

}  // namespace

std::optional<std::string> guard_outbound_text(const records::Record& record, std::string_view text) {
  if (holds(text, record.an)) return identifier_refusal(record.an);
  if (record.hn && holds(text, *record.hn)) return identifier_refusal(*record.hn);
  if (internal::may_hold_digit_run(text, 13) && guard_number_pattern().search_utf8(text)) {
    return std::string("13-digit national-ID-like number found in outbound prompt - refusing to send");
  }
  return std::nullopt;
}

}  // namespace kavrin::evidence
