// A cursor over JSON text and the grammar pieces every JSON reader of the
// system is made of: the value-tree parsers and the typed record readers use
// the same primitives, so the accepted input, the error texts and their
// positions are the same everywhere.
//
// Positions: an error is reported at the line and column of the bytes
// consumed when it was raised. "error" reports at the cursor, "peek_error"
// counts the byte under the cursor as consumed (the offending byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/value.h"
#include "platform/result.h"

namespace kavrin::json {

// Arrays and objects may nest 127 deep; entering the 128th fails.
inline constexpr int kNestingBudget = 128;

class TextReader {
 public:
  // Borrows `text`, which must outlive the reader.
  explicit TextReader(std::string_view text) : text_(text) {}

  // Skips space, tab, line feed and carriage return; returns the next byte,
  // or -1 at the end.
  int parse_whitespace() {
    // Compact text has no whitespace between tokens, and pretty text one
    // space after a colon: a look or two decides.
    if (index_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[index_]);
      if (c > ' ') return c;
      if (c == ' ' && index_ + 1 < text_.size()) {
        c = static_cast<unsigned char>(text_[index_ + 1]);
        if (c > ' ') {
          ++index_;
          return c;
        }
      }
    }
    return skip_whitespace();
  }
  int peek() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }
  void eat() { ++index_; }
  std::size_t index() const { return index_; }
  std::string_view text() const { return text_; }

  Error error(SyntaxCode code) const;
  Error peek_error(SyntaxCode code) const;
  // Gives a positionless error the cursor's position; an error that already
  // has one keeps it (only the innermost error carries a position).
  Error fix_position(Error e) const;

  // Reads the rest of a literal whose first byte was eaten ("ull" of null).
  Result<void, Error> parse_ident(std::string_view rest);
  // Reads a number; the cursor is on its first digit and a leading "-" has
  // been eaten (positive false).
  Result<Number, Error> parse_number(bool positive);
  // Reads a string whose opening quotation mark has been eaten, decoding
  // escapes into `out` (replacing its content). Invalid UTF-8 is refused.
  Result<void, Error> parse_string(std::string& out);
  // The same reading, decoding into `out` and returning the decoded size.
  // `out` needs room for the string's bytes in the text (the decoded ones
  // are never more) and may not overlap the text.
  Result<std::size_t, Error> parse_string_to(char* out);
  // The common string at once: with the opening quotation mark eaten, reads
  // a string that holds no escape and no invalid UTF-8 up to its closing
  // quotation mark, and returns its size; for any other string returns
  // kNotPlain and leaves the cursor where it was, for parse_string_to.
  static constexpr std::size_t kNotPlain = SIZE_MAX;
  std::size_t take_plain_string();
  // With the opening quotation mark eaten: when `key` and a closing
  // quotation mark come next, steps over both and says so; otherwise leaves
  // the cursor alone. Requires: `key` is printable ASCII without a quotation
  // mark or a backslash, so that the string read there is `key` itself.
  bool take_key(std::string_view key) {
    if (text_.size() - index_ > key.size() && text_[index_ + key.size()] == '"' &&
        std::memcmp(text_.data() + index_, key.data(), key.size()) == 0) {
      index_ += key.size() + 1;
      return true;
    }
    return false;
  }
  // Moves the cursor forward over `n` bytes already checked by the caller.
  void skip(std::size_t n) { index_ += n; }
  // Checks one value for syntax only and skips it; nesting is not counted.
  Result<void, Error> ignore_value();

  // Nesting: enter before eating "[" or "{", leave after the container.
  Result<void, Error> enter() {
    if (--remaining_depth_ == 0) return refuse_depth();
    return {};
  }
  void leave() { ++remaining_depth_; }

  // Sequence and map steps, as every container reader walks them.
  // `first` is true before the first element/member and cleared by the call.
  Result<bool, Error> has_next_element(bool& first);
  Result<void, Error> end_seq() {
    if (index_ < text_.size() && text_[index_] == ']') {
      ++index_;
      return {};
    }
    return end_seq_slow();
  }
  Result<bool, Error> has_next_key(bool& first);
  Result<void, Error> parse_object_colon();
  Result<void, Error> end_map() {
    if (index_ < text_.size() && text_[index_] == '}') {
      ++index_;
      return {};
    }
    return end_map_slow();
  }
  // After the top-level value: only whitespace may follow.
  Result<void, Error> end();

  // The invalid-type error for the value under the cursor against `wanted`;
  // scalars are consumed so that the error stands at their last byte.
  Error peek_invalid_type(std::string_view wanted);

 private:
  Error error_at(std::size_t index, std::string message) const;
  int skip_whitespace();
  Result<void, Error> refuse_depth();
  Result<void, Error> end_seq_slow();
  Result<void, Error> end_map_slow();
  Result<void, Error> ignore_string();
  Result<void, Error> ignore_number();
  Result<void, Error> parse_escape(std::string& out);
  template <class Put>
  Result<void, Error> parse_escape_with(Put put);
  // Moves the cursor to the next quotation mark, backslash or control
  // character (or the end); says whether it passed a byte of 0x80 or more.
  bool scan_plain();
  Result<std::uint16_t, Error> decode_hex_escape();

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = kNestingBudget;
};

// "integer `5`", "floating point `1.5`", "string \"a\"", "boolean `true`",
// "null", "sequence", "map": the found part of invalid-type errors.
std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);
std::string describe_value(const Value& v);

}  // namespace kavrin::json
