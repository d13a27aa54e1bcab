// The regular expressions of the evidence contract (identifier patterns,
// the outbound guard's number pattern, the reader-text citations), matched
// by ICU with Unicode semantics: \d is any decimal digit (Thai digits
// included), white space is the White_Space property, case-insensitive
// matching folds case the Unicode way, alternatives are tried leftmost-first.
//
// Word boundaries are written out with kWordBefore / kWordAfter instead of
// ICU's \b: ICU's \b skips combining marks and format characters (U+200B
// ZERO WIDTH SPACE among them), so a Thai word, a zero-width space and
// thirteen digits would show no boundary before the digits, and the number
// would pass. A boundary here is exactly a change between word characters
// (letters of any script, marks, decimal digits, connector punctuation such
// as the underscore, and the two joiners) and anything else. Every boundary
// in these patterns stands next to a word character of the pattern itself,
// so a one-sided look-around is the whole test.
#pragma once

#include <memory>
#include <string_view>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace kavrin::evidence::internal {

#define KAVRIN_WORD_CLASS "[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200C\\u200D]"
// Put before a word character of the pattern: no word character precedes it.
#define KAVRIN_WORD_BEFORE "(?<!" KAVRIN_WORD_CLASS ")"
// Put after a word character of the pattern: no word character follows it.
#define KAVRIN_WORD_AFTER "(?!" KAVRIN_WORD_CLASS ")"

// A compiled pattern. Immutable after construction and safe to share between
// threads: each search uses a matcher of its own. Meant to be held in a
// function-local static, so that it is compiled once, by the first thread
// that needs it, while any other thread that needs it at the same time waits.
// True when `text` holds a run of at least `n` consecutive bytes each of
// which is an ASCII digit or a non-ASCII byte. Every match of `n` decimal
// digits (of any script: non-ASCII digits are multi-byte characters of
// non-ASCII bytes only) lies inside such a run, so a text without one cannot
// match and need not be converted and scanned.
bool may_hold_digit_run(std::string_view text, std::size_t n);

class UnicodeRegex {
 public:
  // Requires: `pattern` compiles (the patterns are fixed texts of this
  // library; a failure is a programming error and aborts).
  explicit UnicodeRegex(std::string_view pattern);
  ~UnicodeRegex();
  UnicodeRegex(const UnicodeRegex&) = delete;
  UnicodeRegex& operator=(const UnicodeRegex&) = delete;

  // True when the pattern matches anywhere in `text`.
  bool search(const icu::UnicodeString& text) const;
  // The same over UTF-8 (an invalid sequence reads as U+FFFD).
  bool search_utf8(std::string_view text) const;

  // Deletes every match, found left to right without overlap. Returns false,
  // leaving `text` untouched, when there is none.
  bool delete_all(icu::UnicodeString& text) const;

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace kavrin::evidence::internal
