/*
 * Wraps ICU pattern matching for UTF-8 and UTF-16 text. A pattern is compiled in the constructor,
 * and each search or deletion then makes its own matcher over the given text. `may_hold_digit_run`
 * works on the raw bytes, so a caller can skip the conversion and the matcher for texts without a
 * long enough run.
 */
#include "evidence/internal/unicode_regex.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kavrin::evidence::internal {
namespace {

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::unique_ptr<icu::RegexMatcher> make_matcher(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  // The matcher keeps a reference to `text`; the caller keeps it alive.
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(text, status));
  if (U_FAILURE(status) || !m) {
    std::fprintf(stderr, "fatal: regular expression matcher: %s\n", u_errorName(status));
    std::abort();
  }
  return m;
}

}  // namespace

bool may_hold_digit_run(std::string_view text, std::size_t n) {
  std::size_t run = 0;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Counts bytes, not characters, so it may say yes too often: with n = 13, a Thai word of five
    // characters is 15 bytes and passes. The pattern itself must still decide.
    if ((c >= '0' && c <= '9') || c >= 0x80) {
      if (++run >= n) return true;
    } else {
      run = 0;
    }
  }
  return n == 0;
}

UnicodeRegex::UnicodeRegex(std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  pattern_.reset(icu::RegexPattern::compile(from_utf8(pattern), 0, where, status));
  if (U_FAILURE(status) || !pattern_) {
    std::fprintf(stderr, "fatal: regular expression %.*s does not compile: %s at offset %d\n",
                 static_cast<int>(pattern.size()), pattern.data(), u_errorName(status), where.offset);
    std::abort();
  }
}

UnicodeRegex::~UnicodeRegex() = default;

bool UnicodeRegex::search(const icu::UnicodeString& text) const {
  auto m = make_matcher(*pattern_, text);
  UErrorCode status = U_ZERO_ERROR;
  const bool found = m->find(0, status);
  return U_SUCCESS(status) && found;
}

bool UnicodeRegex::search_utf8(std::string_view text) const {
  const icu::UnicodeString u = from_utf8(text);
  return search(u);
}

bool UnicodeRegex::delete_all(icu::UnicodeString& text) const {
  auto m = make_matcher(*pattern_, text);
  UErrorCode status = U_ZERO_ERROR;
  if (!m->find(0, status) || U_FAILURE(status)) return false;
  icu::UnicodeString out;
  std::int32_t kept_from = 0;
  // Copies the gaps between matches. Offsets count UTF-16 units of the unchanged `text`: deleting
  // X from "aXbXc" appends "a" and "b" here, and the "c" after the last match is appended below
  // the loop.
  do {
    const std::int32_t start = m->start(status);
    const std::int32_t end = m->end(status);
    if (U_FAILURE(status)) break;
    out.append(text, kept_from, start - kept_from);
    kept_from = end;
  } while (m->find());
  out.append(text, kept_from, text.length() - kept_from);
  m.reset();  // before `text`, which it refers to, changes
  text = std::move(out);
  return true;
}

}  // namespace kavrin::evidence::internal
