/*
 * Reads JSON text through one forward cursor, index_, over a view of the whole text. Callers eat
 * an opening quotation mark or minus sign themselves, so the string and number functions start
 * just after it. A failure becomes an Error whose line and column come from the cursor, which is
 * why many branches move it just before they fail. Arrays and objects are stepped through with
 * has_next_element or has_next_key until these give false, then closed. The ignore functions check
 * grammar without building values, and the describe functions word a value for type errors.
 */
#include "json/text_reader.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include <fmt/format.h>

#include "json/internal/decimal.h"
#include "json/internal/scan.h"
#include "json/number_format.h"
#include "platform/utf8.h"

namespace kavrin::json {

namespace {

bool valid_utf8(std::string_view s) { return platform::is_valid_utf8(s); }

// Writes `cp` as one to four UTF-8 bytes through `put`. Surrogates and values above 0x10FFFF are
// not checked here: parse_escape_with refuses or combines surrogates first. For example 0xE9 gives
// C3 A9, and 0x20AC gives E2 82 AC.
template <class Put>
void push_code_point(Put& put, std::uint32_t cp) {
  if (cp < 0x80) {
    put(static_cast<char>(cp));
  } else if (cp < 0x800) {
    put(static_cast<char>(0xC0 | (cp >> 6)));
    put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    put(static_cast<char>(0xE0 | (cp >> 12)));
    put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    put(static_cast<char>(0xF0 | (cp >> 18)));
    put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    put(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Gives -1 for a byte that is no hex digit, so that decode_hex_escape can finish its group of four
// before it fails.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes an int so that the -1 which peek() gives at the end of the text simply counts as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Converts a JSON number literal to the nearest double. Returns false when
// its magnitude is too large for a double; underflow gives a signed zero or
// a subnormal, as the literal's value rounds.
// The exact conversion of the common literal: at most 19 significant
// digits, converted by exact_decimal. Returns false for any other literal.
// Requires: a literal of the JSON number grammar.
bool small_literal_to_f64(std::string_view lit, double& out) {
  std::size_t i = 0;
  const std::size_t n = lit.size();
  const bool negative = lit[0] == '-';
  if (negative) ++i;
  std::uint64_t significand = 0;
  std::size_t digits = 0;  // significant digits taken, leading zeros not counted
  std::int64_t scale = 0;  // the power of ten that multiplies the significand
  // Point and digits fold into one integer and a power of ten: "0.00125" gives significand 125,
  // three digits and scale -5; "12.50e3" gives 1250, four digits and scale -2 + 3 = 1.
  for (; i < n && is_digit(lit[i]); ++i) {
    if (significand != 0 || lit[i] != '0') ++digits;
    significand = significand * 10 + static_cast<std::uint64_t>(lit[i] - '0');
  }
  if (i < n && lit[i] == '.') {
    for (++i; i < n && is_digit(lit[i]); ++i) {
      if (significand != 0 || lit[i] != '0') ++digits;
      significand = significand * 10 + static_cast<std::uint64_t>(lit[i] - '0');
      --scale;
    }
  }
  // Nineteen digits always fit in 64 bits; with more, the significand may have wrapped, so it must
  // not be used.
  if (digits > 19) return false;
  if (i < n) {  // the exponent
    ++i;
    bool minus = false;
    if (lit[i] == '+' || lit[i] == '-') minus = lit[i++] == '-';
    int e = 0;
    for (; i < n; ++i) {
      // Stops before `e` can overflow an int: it is at most 1000 when multiplied, so it never
      // passes 10009. Longer exponents go to the general conversion, even when the significand is
      // zero.
      if (e > 1000) return false;
      e = e * 10 + (lit[i] - '0');
    }
    scale += minus ? -e : e;
  }
  double v = 0.0;
  // Zero skips the conversion, whatever its exponent; the sign is applied afterwards, so "-0.0"
  // keeps its negative zero.
  if (significand != 0 && !detail::exact_decimal(significand, scale, v)) return false;
  out = negative ? -v : v;
  return true;
}

// Tries the cheap exact path, then from_chars, then the C library. False means overflow only:
// "1e999" fails, while "-1e-400" succeeds with negative zero.
bool literal_to_f64(std::string_view lit, double& out) {
  if (small_literal_to_f64(lit, out)) return true;
  // from_chars ignores the locale, but reports a result that is too large and one that is too
  // small with the same error code.
  auto r = std::from_chars(lit.data(), lit.data() + lit.size(), out);
  if (r.ec == std::errc()) return !std::isinf(out);
  // Out of range: tell overflow from underflow by the exact conversion of
  // the C library in the "C" locale.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // strtod_l needs a terminating null, which a view into the middle of the text does not have.
  std::string copy(lit);
  double v = strtod_l(copy.c_str(), nullptr, c_locale);
  if (std::isinf(v)) return false;
  out = v;
  return true;
}

}  // namespace

// Returns the byte as unsigned, so that 0xFF comes back as 255 and cannot be taken for the -1 that
// marks the end.
int TextReader::skip_whitespace() {
  index_ = detail::skip_whitespace(text_.data(), index_, text_.size());
  return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
}

// Lines count from 1, and the column is the number of bytes between the line's start and `index`.
// With `index` one past the faulty byte, the column is therefore that byte's place counted from 1.
// The text is rescanned from its start, a cost paid only when an error is made.
Error TextReader::error_at(std::size_t index, std::string message) const {
  Error e{std::move(message)};
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  e.line = line;
  e.column = index - line_start;
  return e;
}

Error TextReader::error(SyntaxCode code) const { return error_at(index_, std::string(error_text(code))); }

// For a byte that was looked at but not eaten: one is added so that the column matches what
// error() gives after eating it. In "[x" with the cursor at 1, the column is 2. At the end of the
// text the index is held to the text's size.
Error TextReader::peek_error(SyntaxCode code) const {
  return error_at(std::min(text_.size(), index_ + 1), std::string(error_text(code)));
}

// An error that already has a position keeps it, so an outer caller cannot overwrite the place
// where an inner step failed.
Error TextReader::fix_position(Error e) const {
  if (e.has_position()) return e;
  return error_at(index_, std::move(e.message));
}

// The first letter was eaten by the caller, so `rest` is "ull" for null. The mismatching byte is
// eaten too, which puts the error's column on it.
Result<void, Error> TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return Err{error(SyntaxCode::kEofWhileParsingValue)};
    char c = text_[index_++];
    if (c != expected) return Err{error(SyntaxCode::kExpectedSomeIdent)};
  }
  return {};
}

// Checks the grammar and sums the integer part in one pass, then picks the form. Without a sign an
// integer is unsigned; with one it is signed if it fits. A fraction, an exponent or an overflow
// makes a float. With `positive` false, the "-" must be the byte just before the cursor.
Result<Number, Error> TextReader::parse_number(bool positive) {
  // The literal starts at the "-" when there is one. The scan runs on a
  // local index; the cursor is set where each error must stand.
  const char* p = text_.data();
  const std::size_t n = text_.size();
  const std::size_t start = positive ? index_ : index_ - 1;
  std::size_t i = index_;
  if (i >= n) return Err{error(SyntaxCode::kEofWhileParsingValue)};
  const char first = p[i++];
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    // A leading zero stands alone: "01" is refused, with the column on the second digit.
    if (i < n && is_digit(p[i])) {
      index_ = i;
      return Err{peek_error(SyntaxCode::kInvalidNumber)};
    }
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    for (; i < n && is_digit(p[i]); ++i) {
      const auto digit = static_cast<std::uint64_t>(p[i] - '0');
      // 18446744073709551615 still fits; one more overflows in the addition. After that the
      // significand is meaningless and no longer updated, and the value is converted from the
      // literal's text instead.
      if (!overflow && (__builtin_mul_overflow(significand, 10, &significand) ||
                        __builtin_add_overflow(significand, digit, &significand))) {
        overflow = true;
      }
    }
  } else {
    index_ = i;
    return Err{error(SyntaxCode::kInvalidNumber)};
  }

  bool is_float = overflow;
  if (i < n && p[i] == '.') {
    is_float = true;
    const std::size_t digits = ++i;
    while (i < n && is_digit(p[i])) ++i;
    if (i == digits) {
      index_ = i;
      // At least one digit must follow the point. "1." at the end of the text counts as cut short,
      // while "1.x" is an invalid number.
      return Err{peek_error(i >= n ? SyntaxCode::kEofWhileParsingValue : SyntaxCode::kInvalidNumber)};
    }
  }
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    is_float = true;
    ++i;
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    if (i >= n) {
      index_ = i;
      return Err{error(SyntaxCode::kEofWhileParsingValue)};
    }
    // The byte is eaten before it is tested, so error() rather than peek_error() gives its column.
    const char c = p[i++];
    if (!is_digit(c)) {
      index_ = i;
      return Err{error(SyntaxCode::kInvalidNumber)};
    }
    while (i < n && is_digit(p[i])) ++i;
  }
  // From here the whole literal is consumed, so an out-of-range error stands at its end.
  index_ = i;

  if (!is_float) {
    if (positive) return Number::from_u64(significand);
    // "-0" and magnitudes beyond the signed range are floats.
    if (significand == 0) return Number::from_f64(-0.0);
    // The limit is one above INT64_MAX because the negative range reaches one further: for
    // 9223372036854775808 the unsigned negation has the bit pattern of INT64_MIN. Negating in
    // unsigned arithmetic avoids signed overflow.
    if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      return Number::from_i64(static_cast<std::int64_t>(0 - significand));
    }
    return Number::from_f64(-static_cast<double>(significand));
  }
  double v = 0;
  if (!literal_to_f64(text_.substr(start, index_ - start), v)) {
    return Err{error(SyntaxCode::kNumberOutOfRange)};
  }
  return Number::from_f64(v);
}

Result<std::uint16_t, Error> TextReader::decode_hex_escape() {
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return Err{error(SyntaxCode::kEofWhileParsingString)};
  }
  int v = 0;
  bool ok = true;
  // All four digits are read even after a bad one, so that an invalid escape is reported behind
  // the whole group.
  for (int k = 0; k < 4; ++k) {
    int d = hex_digit(text_[index_ + static_cast<std::size_t>(k)]);
    if (d < 0) ok = false;
    v = v * 16 + (d < 0 ? 0 : d);
  }
  index_ += 4;
  if (!ok) return Err{error(SyntaxCode::kInvalidEscape)};
  return static_cast<std::uint16_t>(v);
}

// Decodes one escape whose backslash is already eaten and hands the bytes to `put`, which lets a
// std::string and a raw buffer share the code. `put` is called only once the escape has proved
// valid. The output is never longer than the escape: six characters give at most three bytes, a
// surrogate pair of twelve gives four.
template <class Put>
Result<void, Error> TextReader::parse_escape_with(Put put) {
  if (index_ >= text_.size()) return Err{error(SyntaxCode::kEofWhileParsingString)};
  char c = text_[index_++];
  switch (c) {
    case '"': put('"'); return {};
    case '\\': put('\\'); return {};
    case '/': put('/'); return {};
    case 'b': put('\b'); return {};
    case 'f': put('\f'); return {};
    case 'n': put('\n'); return {};
    case 'r': put('\r'); return {};
    case 't': put('\t'); return {};
    case 'u': break;
    default: return Err{error(SyntaxCode::kInvalidEscape)};
  }
  std::uint32_t n = KAVRIN_TRY(decode_hex_escape());
  // A trailing surrogate with no leading one before it has no code point; it is refused under the
  // same code as an unpaired leading one.
  if (n >= 0xDC00 && n <= 0xDFFF) return Err{error(SyntaxCode::kLoneLeadingSurrogateInHexEscape)};
  if (n < 0xD800 || n > 0xDBFF) {
    push_code_point(put, n);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (index_ >= text_.size()) return Err{error(SyntaxCode::kEofWhileParsingString)};
  if (text_[index_] != '\\') {
    ++index_;
    return Err{error(SyntaxCode::kUnexpectedEndOfHexEscape)};
  }
  ++index_;
  if (index_ >= text_.size()) return Err{error(SyntaxCode::kEofWhileParsingString)};
  if (text_[index_] != 'u') {
    ++index_;
    return Err{error(SyntaxCode::kUnexpectedEndOfHexEscape)};
  }
  ++index_;
  std::uint32_t n2 = KAVRIN_TRY(decode_hex_escape());
  if (n2 < 0xDC00 || n2 > 0xDFFF) return Err{error(SyntaxCode::kLoneLeadingSurrogateInHexEscape)};
  // Each surrogate carries ten bits. For D83D and DE00 these are 0x3D and 0x200, which join to
  // 0xF600; adding 0x10000 gives 0x1F600.
  push_code_point(put, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

Result<void, Error> TextReader::parse_escape(std::string& out) {
  return parse_escape_with([&out](char c) { out += c; });
}

// Moves the cursor to the first quotation mark, backslash or control byte, or to the end of the
// text, and tells whether a byte of 0x80 or more was passed. The callers check UTF-8 only when it
// was.
bool TextReader::scan_plain() {
  const char* p = text_.data();
  const std::size_t n = text_.size();
  // Eight bytes at a time; the first stop in a word is found at once.
  std::uint64_t seen = 0;
  while (n - index_ >= 8) {
    const std::uint64_t w = detail::load_word(p + index_);
    const std::uint64_t stops = detail::string_stops(w);
    if (stops != 0) {
      const unsigned k = detail::first_flagged(stops);
      // Keeps just the `k` bytes before the stop, so that bytes beyond the string cannot make it
      // look non-ASCII. With k = 0 the mask is zero.
      seen |= w & ((std::uint64_t{1} << (8 * k)) - 1);
      index_ += k;
      return (seen & detail::kHighBits) != 0;
    }
    seen |= w;
    index_ += 8;
  }
  // Fewer than eight bytes are left, so a word load would run past the text.
  while (index_ < n) {
    unsigned char c = static_cast<unsigned char>(p[index_]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    seen |= c;
    ++index_;
  }
  return (seen & detail::kHighBits) != 0;
}

// Accepts a string that needs no decoding, eats its closing quotation mark and returns its size;
// the caller copies the bytes.
std::size_t TextReader::take_plain_string() {
  const std::size_t start = index_;
  const bool wide = scan_plain();
  if (index_ < text_.size() && text_[index_] == '"') {
    std::string_view chunk = text_.substr(start, index_ - start);
    if (!wide || valid_utf8(chunk)) {
      ++index_;
      return chunk.size();
    }
  }
  // The cursor goes back to the string's first byte, so that parse_string_to can read it again and
  // either decode it or report the exact error.
  index_ = start;
  return kNotPlain;
}

// Decodes into `out` without bounds checks: the caller must provide room for the string's raw
// length, which the decoded bytes never exceed. No terminating null is written, and after a
// failure the buffer may hold part of the string.
Result<std::size_t, Error> TextReader::parse_string_to(char* out) {
  std::size_t start = index_;
  char* w = out;
  bool raw_ok = true;  // UTF-8 of the raw (unescaped) chunks
  for (;;) {
    const bool wide = scan_plain();
    if (index_ >= text_.size()) return Err{error(SyntaxCode::kEofWhileParsingString)};
    unsigned char c = static_cast<unsigned char>(text_[index_]);
    if (c == '"' || c == '\\') {
      std::string_view chunk = text_.substr(start, index_ - start);
      // Bad UTF-8 is only noted here and reported at the closing quotation mark, so a faulty
      // escape, a control character or a missing end later in the string takes precedence. Chunks
      // can be checked one by one because a character cannot continue across an escape.
      if (raw_ok && wide && !valid_utf8(chunk)) raw_ok = false;
      std::memcpy(w, chunk.data(), chunk.size());
      w += chunk.size();
      ++index_;
      if (c == '"') {
        if (!raw_ok) return Err{error(SyntaxCode::kInvalidUnicodeCodePoint)};
        return static_cast<std::size_t>(w - out);
      }
      KAVRIN_TRY(parse_escape_with([&w](char ch) { *w++ = ch; }));
      // The next raw chunk starts behind the escape, whose decoded bytes are already written.
      start = index_;
      continue;
    }
    ++index_;
    return Err{error(SyntaxCode::kControlCharacterWhileParsingString)};
  }
}

// Follows the same steps and error order as parse_string_to, but grows a std::string. `out` is
// cleared first and may hold a decoded part after a failure.
Result<void, Error> TextReader::parse_string(std::string& out) {
  out.clear();
  std::size_t start = index_;
  bool raw_ok = true;  // UTF-8 of the raw (unescaped) chunks
  for (;;) {
    // A chunk of ASCII alone is valid UTF-8.
    const bool wide = scan_plain();
    if (index_ >= text_.size()) return Err{error(SyntaxCode::kEofWhileParsingString)};
    unsigned char c = static_cast<unsigned char>(text_[index_]);
    if (c == '"') {
      std::string_view chunk = text_.substr(start, index_ - start);
      if (raw_ok && wide && !valid_utf8(chunk)) raw_ok = false;
      out.append(chunk);
      ++index_;
      if (!raw_ok) return Err{error(SyntaxCode::kInvalidUnicodeCodePoint)};
      return {};
    }
    if (c == '\\') {
      std::string_view chunk = text_.substr(start, index_ - start);
      if (raw_ok && wide && !valid_utf8(chunk)) raw_ok = false;
      out.append(chunk);
      ++index_;
      KAVRIN_TRY(parse_escape(out));
      start = index_;
      continue;
    }
    ++index_;
    return Err{error(SyntaxCode::kControlCharacterWhileParsingString)};
  }
}

Result<void, Error> TextReader::ignore_string() {
  for (;;) {
    // A skipped string's bytes are not checked as UTF-8: only where it ends.
    (void)scan_plain();
    if (index_ >= text_.size()) return Err{error(SyntaxCode::kEofWhileParsingString)};
    char c = text_[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c == '\\') {
      ++index_;
      if (index_ >= text_.size()) return Err{error(SyntaxCode::kEofWhileParsingString)};
      char e = text_[index_++];
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          break;
        case 'u':
          KAVRIN_TRY(decode_hex_escape());
          break;
        default:
          return Err{error(SyntaxCode::kInvalidEscape)};
      }
      continue;
    }
    ++index_;
    return Err{error(SyntaxCode::kControlCharacterWhileParsingString)};
  }
}

// Starts after any minus sign. No value is computed, so magnitude does not matter: "1e999" is
// skipped, while parse_number reports it as out of range.
Result<void, Error> TextReader::ignore_number() {
  int c = peek();
  if (c == '0') {
    eat();
    if (is_digit(peek())) return Err{peek_error(SyntaxCode::kInvalidNumber)};
  } else if (c >= '1' && c <= '9') {
    eat();
    while (is_digit(peek())) eat();
  } else {
    if (c >= 0) eat();
    return Err{error(SyntaxCode::kInvalidNumber)};
  }
  if (peek() == '.') {
    eat();
    bool any = false;
    while (is_digit(peek())) {
      eat();
      any = true;
    }
    if (!any) return Err{peek_error(SyntaxCode::kInvalidNumber)};
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    int d = peek();
    if (d >= 0) eat();
    if (!is_digit(d)) return Err{error(SyntaxCode::kInvalidNumber)};
    while (is_digit(peek())) eat();
  }
  return {};
}

// Each pass of the outer loop skips a scalar or opens a container, then closes what ends there,
// then reads a key if the innermost container is an object. In {"a":[1,2]} the passes start at the
// brace, the bracket, 1 and 2; the last one closes both containers and returns.
Result<void, Error> TextReader::ignore_value() {
  // An explicit stack of open containers: skipped values are not limited by
  // the nesting budget, and hostile depth cannot exhaust the call stack.
  std::string stack;
  for (;;) {
    int c = parse_whitespace();
    bool opened = false;
    switch (c) {
      case -1: return Err{peek_error(SyntaxCode::kEofWhileParsingValue)};
      case 'n': eat(); KAVRIN_TRY(parse_ident("ull")); break;
      case 't': eat(); KAVRIN_TRY(parse_ident("rue")); break;
      case 'f': eat(); KAVRIN_TRY(parse_ident("alse")); break;
      case '-': eat(); KAVRIN_TRY(ignore_number()); break;
      case '"': eat(); KAVRIN_TRY(ignore_string()); break;
      case '[':
      case '{':
        eat();
        stack.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (is_digit(c)) {
          KAVRIN_TRY(ignore_number());
          break;
        }
        return Err{peek_error(SyntaxCode::kExpectedSomeValue)};
    }
    // Right after an opening bracket no comma may come. One found there falls through to the value
    // or key check, which refuses it.
    bool accept_comma = !opened;
    // A scalar outside any container is the whole value.
    if (stack.empty()) return {};
    // Close every container that ends here; stop where the next value starts.
    for (;;) {
      char frame = stack.back();
      int p = parse_whitespace();
      if (p == ',' && accept_comma) {
        eat();
        break;
      }
      if ((p == ']' && frame == '[') || (p == '}' && frame == '{')) {
        eat();
        stack.pop_back();
        if (stack.empty()) return {};
        // The container just closed is itself a finished value of the one around it, so a comma
        // may follow.
        accept_comma = true;
        continue;
      }
      if (p == -1) {
        return Err{peek_error(frame == '[' ? SyntaxCode::kEofWhileParsingList : SyntaxCode::kEofWhileParsingObject)};
      }
      if (accept_comma) {
        return Err{peek_error(frame == '[' ? SyntaxCode::kExpectedListCommaOrEnd
                                           : SyntaxCode::kExpectedObjectCommaOrEnd)};
      }
      break;
    }
    // In an object the key and its colon are consumed here, so that the next pass starts at the
    // member's value.
    if (stack.back() == '{') {
      int p = parse_whitespace();
      if (p == '"') {
        eat();
      } else if (p == -1) {
        return Err{peek_error(SyntaxCode::kEofWhileParsingObject)};
      } else {
        return Err{peek_error(SyntaxCode::kKeyMustBeAString)};
      }
      KAVRIN_TRY(ignore_string());
      p = parse_whitespace();
      if (p == ':') {
        eat();
      } else if (p == -1) {
        return Err{peek_error(SyntaxCode::kEofWhileParsingObject)};
      } else {
        return Err{peek_error(SyntaxCode::kExpectedColon)};
      }
    }
  }
}

// Gives one level back before it reports. The tree builder does not call leave() when enter()
// fails, so the count must be balanced by then.
Result<void, Error> TextReader::refuse_depth() {
  ++remaining_depth_;
  return Err{peek_error(SyntaxCode::kRecursionLimitExceeded)};
}

// On true the cursor is at the element's first byte, with any comma consumed; on false it is still
// on the "]", which the closing step eats. `first` is cleared once an element is found, after
// which a comma is required.
Result<bool, Error> TextReader::has_next_element(bool& first) {
  int p = parse_whitespace();
  if (p == -1) return Err{peek_error(SyntaxCode::kEofWhileParsingList)};
  if (p == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (p == ',') {
    eat();
    int q = parse_whitespace();
    if (q == ']') return Err{peek_error(SyntaxCode::kTrailingComma)};
    if (q == -1) return Err{peek_error(SyntaxCode::kEofWhileParsingValue)};
    return true;
  }
  return Err{peek_error(SyntaxCode::kExpectedListCommaOrEnd)};
}

// Eats the "]" that has_next_element left. It also covers a caller that stops before the list's
// end: the comma is eaten to tell "[1,]" from a list with further elements.
Result<void, Error> TextReader::end_seq_slow() {
  int p = parse_whitespace();
  if (p == ']') {
    eat();
    return {};
  }
  if (p == ',') {
    eat();
    int q = parse_whitespace();
    return Err{peek_error(q == ']' ? SyntaxCode::kTrailingComma : SyntaxCode::kTrailingCharacters)};
  }
  if (p == -1) return Err{peek_error(SyntaxCode::kEofWhileParsingList)};
  return Err{peek_error(SyntaxCode::kTrailingCharacters)};
}

// On true the cursor is on the key's opening quotation mark, which the caller must eat before it
// reads the string. On false the "}" is still there.
Result<bool, Error> TextReader::has_next_key(bool& first) {
  int p = parse_whitespace();
  if (p == -1) return Err{peek_error(SyntaxCode::kEofWhileParsingObject)};
  if (p == '}') return false;
  if (first) {
    first = false;
    if (p == '"') return true;
    return Err{peek_error(SyntaxCode::kKeyMustBeAString)};
  }
  if (p == ',') {
    eat();
    int q = parse_whitespace();
    if (q == '"') return true;
    if (q == '}') return Err{peek_error(SyntaxCode::kTrailingComma)};
    if (q == -1) return Err{peek_error(SyntaxCode::kEofWhileParsingValue)};
    return Err{peek_error(SyntaxCode::kKeyMustBeAString)};
  }
  return Err{peek_error(SyntaxCode::kExpectedObjectCommaOrEnd)};
}

Result<void, Error> TextReader::parse_object_colon() {
  int p = parse_whitespace();
  if (p == ':') {
    eat();
    return {};
  }
  if (p == -1) return Err{peek_error(SyntaxCode::kEofWhileParsingObject)};
  return Err{peek_error(SyntaxCode::kExpectedColon)};
}

// Unlike the list version, this reports any comma as a trailing one, without looking at what
// follows it.
Result<void, Error> TextReader::end_map_slow() {
  int p = parse_whitespace();
  if (p == '}') {
    eat();
    return {};
  }
  if (p == ',') return Err{peek_error(SyntaxCode::kTrailingComma)};
  if (p == -1) return Err{peek_error(SyntaxCode::kEofWhileParsingObject)};
  return Err{peek_error(SyntaxCode::kTrailingCharacters)};
}

// Whitespace is all that may follow the document's value.
Result<void, Error> TextReader::end() {
  if (parse_whitespace() != -1) return Err{peek_error(SyntaxCode::kTrailingCharacters)};
  return {};
}

// Builds the error for a value of the wrong type at the cursor, which must already be on its first
// byte. Scalars are read in full, so their text can be quoted and the position is their end; if
// one is malformed, its syntax error is returned instead. Arrays and objects are not entered, so
// the position stays at their opening bracket.
Error TextReader::peek_invalid_type(std::string_view wanted) {
  Error e;
  int c = peek();
  switch (c) {
    case 'n': {
      eat();
      auto r = parse_ident("ull");
      if (!r.ok()) return std::move(r).error();
      e = invalid_type("null", wanted);
      break;
    }
    case 't': {
      eat();
      auto r = parse_ident("rue");
      if (!r.ok()) return std::move(r).error();
      e = invalid_type("boolean `true`", wanted);
      break;
    }
    case 'f': {
      eat();
      auto r = parse_ident("alse");
      if (!r.ok()) return std::move(r).error();
      e = invalid_type("boolean `false`", wanted);
      break;
    }
    case '"': {
      eat();
      std::string s;
      auto r = parse_string(s);
      if (!r.ok()) return std::move(r).error();
      e = invalid_type(describe_string(s), wanted);
      break;
    }
    case '[': e = invalid_type("sequence", wanted); break;
    case '{': e = invalid_type("map", wanted); break;
    default:
      if (c == '-' || is_digit(c)) {
        bool positive = c != '-';
        if (!positive) eat();
        auto r = parse_number(positive);
        if (!r.ok()) return std::move(r).error();
        e = invalid_type(describe_number(*r), wanted);
        break;
      }
      return peek_error(SyntaxCode::kExpectedSomeValue);
  }
  return fix_position(std::move(e));
}

std::string describe_number(const Number& n) {
  switch (n.form()) {
    case Number::Form::kUnsigned: return fmt::format("integer `{}`", n.u64());
    case Number::Form::kSigned: return fmt::format("integer `{}`", n.i64());
    case Number::Form::kFloat: return fmt::format("floating point `{}`", format_f64(n.f64()));
  }
  return {};
}

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Uses the same wording as peek_invalid_type, so a type error reads alike whether it comes from
// text or from a tree.
std::string describe_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: return "null";
    case Value::Kind::kBool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::kNumber: return describe_number(v.as_number());
    case Value::Kind::kString: return describe_string(v.as_string());
    case Value::Kind::kArray: return "sequence";
    case Value::Kind::kObject: return "map";
  }
  return {};
}

}  // namespace kavrin::json
