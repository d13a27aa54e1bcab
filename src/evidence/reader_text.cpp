/*
 * Strips source citations from a text in two stages. Source sections are cut out first, on the
 * UTF-8 bytes; the trimmed rest is then converted to UTF-16 and passed through four patterns, each
 * working on what the one before it left. The result goes back to UTF-8 only if a pattern deleted
 * something.
 */
#include "evidence/reader_text.h"

#include "evidence/internal/unicode_regex.h"
#include "platform/utf8.h"
#include "records/unicode_text.h"

namespace kavrin::evidence {
namespace {

using internal::UnicodeRegex;

// "[แหล่งข้อมูล:": an opening bracket, the Thai word for source, a colon.
constexpr std::string_view kSourceMarker = "[แหล่งข้อมูล:";

// `text` without the White_Space characters at its end.
std::string_view trim_end(std::string_view text) {
  // Offset just past the last character to keep. The scan runs forward because the text is decoded
  // from its start; "ab  " gives 2, and a text of white space alone gives 0. An invalid sequence
  // counts as text and is kept.
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = platform::next_utf8(text, i);
    if (c == platform::kInvalidUtf8 || !records::is_white_space(c)) end = i;
  }
  return text.substr(0, end);
}

std::string remove_source_sections(std::string_view text) {
  std::string out;
  std::string_view rest = text;
  for (;;) {
    const std::size_t marker = rest.find(kSourceMarker);
    if (marker == std::string_view::npos) {
      out += rest;
      break;
    }
    // Only the white space before the marker goes; what follows the "]" stays and keeps the words
    // apart, so "A", a section and "B" with spaces between them become "A B".
    out += trim_end(rest.substr(0, marker));
    const std::size_t close = rest.find(']', marker);
    if (close == std::string_view::npos) break;
    rest = rest.substr(close + 1);
  }
  return out;
}

// The four citation patterns, applied in this order. Each \b of the forms
// below is written as a one-sided word look-around (unicode_regex.h).
//   1. (?i)[ \t]*\[PDF\s+(?:หน้า|pp?\.?|pages?)\s+[0-9\s,\x{2013}\x{2014}/\-]+\]
//   2. (?i)[ \t]*[\[(][^\]\)\r\n]*\.(?:png|jpe?g|pdf)\b[^\]\)\r\n]*[\])]
//      |(?:source\s+)?(?:docs[/\\]NHSO-deny[/\\])?(?:main-\d+|sub-\d+|\d+)\.(?:png|jpe?g)
//       (?:\s+(?:row|ข้อ)\s+\d+)?\s*:?[ ]*
//   3. (?i)[ \t]*(?:ภาพหลัก|ภาพ|แถว|source)?[ \t]*\b(?:main|sub)-\d+\b(?:\s*(?:ถึง|to)\s*(?:main|sub)-\d+)?
//      (?:\s*(?:row|ข้อ|แถว)\s*\d+)?\s*:?[ ]*
//   4. \[?(?:NHSO-\d+|CLAIM-[CSE]\d+)\]?\s*:?[ ]*
const UnicodeRegex& pdf_page_pattern() {
  static const UnicodeRegex p("(?i)[ \\t]*\\[PDF\\s+(?:หน้า|pp?\\.?|pages?)\\s+[0-9\\s,\\x{2013}\\x{2014}/\\-]+\\]");
  return p;
}

const UnicodeRegex& file_pattern() {
  static const UnicodeRegex p(
      "(?i)[ \\t]*[\\[(][^\\]\\)\\r\\n]*\\.(?:png|jpe?g|pdf)" KAVRIN_WORD_AFTER "[^\\]\\)\\r\\n]*[\\])]"
      "|(?:source\\s+)?(?:docs[/\\\\]NHSO-deny[/\\\\])?(?:main-\\d+|sub-\\d+|\\d+)\\.(?:png|jpe?g)"
      "(?:\\s+(?:row|ข้อ)\\s+\\d+)?\\s*:?[ ]*");
  return p;
}

// The look-behind keeps "domain-2" whole, while "main-2 to sub-4 row 7: " is deleted in one match.
const UnicodeRegex& page_label_pattern() {
  static const UnicodeRegex p(
      "(?i)[ \\t]*(?:ภาพหลัก|ภาพ|แถว|source)?[ \\t]*" KAVRIN_WORD_BEFORE "(?:main|sub)-\\d+" KAVRIN_WORD_AFTER
      "(?:\\s*(?:ถึง|to)\\s*(?:main|sub)-\\d+)?(?:\\s*(?:row|ข้อ|แถว)\\s*\\d+)?\\s*:?[ ]*");
  return p;
}

const UnicodeRegex& rule_tag_pattern() {
  static const UnicodeRegex p("\\[?(?:NHSO-\\d+|CLAIM-[CSE]\\d+)\\]?\\s*:?[ ]*");
  return p;
}

}  // namespace

std::string to_reader_text(std::string_view text) {
  const std::string without_sources = remove_source_sections(text);
  const std::string_view trimmed = records::trim_white_space(without_sources);
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<std::int32_t>(trimmed.size())));
  bool changed = false;
  // File names must go before page labels: the label pattern would take "main-1" out of
  // "main-1.png" and leave ".png". `delete_all` stands left of the `||` so that it still runs once
  // `changed` is true.
  for (const UnicodeRegex* p : {&pdf_page_pattern(), &file_pattern(), &page_label_pattern(), &rule_tag_pattern()}) {
    changed = p->delete_all(u) || changed;
  }
  // Returns the bytes as they came, so invalid UTF-8 is not replaced by U+FFFD when no pattern
  // matched.
  if (!changed) return std::string(trimmed);
  std::string out;
  u.toUTF8String(out);
  // Deletions can bare white space at the ends: "Fever [NHSO-3]" leaves "Fever ".
  return std::string(records::trim_white_space(out));
}

}  // namespace kavrin::evidence
