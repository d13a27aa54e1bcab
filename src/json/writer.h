// The JSON text writers: compact (no white space at all) and pretty (two
// spaces per level, each member on its own line, empty containers as {} and
// [], no final line feed). Texts escape the quotation mark, the backslash and
// the characters below 32 only; everything else is written as its UTF-8 bytes,
// except that each maximal invalid UTF-8 sequence is written as U+FFFD, so the
// output is always valid UTF-8.
//
// Writing costs little more than touching the text's bytes once: every step
// makes room for its bytes once and copies them in, texts are checked for
// UTF-8 and scanned for escapes in one pass, eight bytes at a time, and
// copied in runs, record keys are copied as they are, whole-number floats
// skip the digit search and amounts with a few decimals take a short one.
// A large text is never copied while it grows: a long list predicts the
// whole size and the text grows into one buffer of that size; beyond it, or
// unpredicted, it grows in chunks joined once at the end. Large buffers ask
// for huge pages.
//
// A writer is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kavrin::json {

class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) { frames_.reserve(16); }

  void begin_object();
  // Starts a member; its value follows with one of the value calls.
  void key(std::string_view k);
  // The same for a key that needs neither escape nor repair (printable
  // ASCII without quotation mark or backslash), such as the fixed keys of a
  // record.
  void plain_key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);  // NaN and infinities are written null
  void string(std::string_view s);
  void value(const Value& v);

  // Appends already-written JSON text as one value.
  void raw(std::string_view json_text);

  // The text written so far.
  const std::string& text() const {
    text_ = joined_copy();
    return text_;
  }
  // The text; the writer is empty afterwards.
  std::string take();

  // The number of bytes written so far.
  std::size_t size() const { return chunked_ + len_; }

  // Writes into the memory of `buffer` (its content is dropped) as far as
  // it reaches, when it is larger than the room the writer has: a caller
  // that holds a large buffer it no longer needs spares the fresh pages of
  // a new one. Never changes the text; does nothing once anything is
  // written.
  void reuse(std::string buffer);

  // A hint: the whole text will probably be about `total` bytes. A large
  // text then grows straight into one buffer of that size, which take()
  // hands over without a copy. Without the hint, or beyond it, a large text
  // grows in chunks that take() joins. Never changes the text.
  void expect_size(std::size_t total);

  // What lists call after each element: once a list's own text has reached
  // kSampleBytes, the average element so far predicts the list's length,
  // and the text's (see expect_size). `start` is size() before the list.
  void list_progress(std::size_t start, std::size_t written, std::size_t count) {
    if (!predicted_ && size() - start >= kSampleBytes) predict(start, written, count);
  }
  static constexpr std::size_t kSampleBytes = 4u << 20;

  // True when `k` can be written without escapes (see plain_key).
  static constexpr bool is_plain_key(std::string_view k) {
    for (char c : k) {
      auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') return false;
    }
    return true;
  }

 private:
  struct Frame {
    bool array;
    bool first;
  };

  // Room for `n` more bytes at the end of the written text.
  char* room(std::size_t n) {
    if (cur_.size() - len_ < n) grow(n);
    return cur_.data() + len_;
  }
  void grow(std::size_t n);
  void put(char c) {
    *room(1) = c;
    ++len_;
  }
  void put(const char* p, std::size_t n) {
    copy_bytes(room(n), p, n);
    len_ += n;
  }
  // memcpy, with the short copies most pieces of a document are (keys,
  // codes, dates, numbers) done inline in at most two moves.
  static void copy_bytes(char* d, const char* s, std::size_t n) {
    if (n > 16) {
      std::memcpy(d, s, n);
    } else if (n >= 8) {
      std::uint64_t a, b;
      std::memcpy(&a, s, 8);
      std::memcpy(&b, s + n - 8, 8);
      std::memcpy(d, &a, 8);
      std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, s, 4);
      std::memcpy(&b, s + n - 4, 4);
      std::memcpy(d, &a, 4);
      std::memcpy(d + n - 4, &b, 4);
    } else if (n > 0) {
      d[0] = s[0];
      d[n / 2] = s[n / 2];
      d[n - 1] = s[n - 1];
    }
  }
  // The separator and line break that precede a value in a list.
  void before_value();
  // "," unless first, then in the pretty form a line break and the indent of
  // the current depth.
  void entry_start(Frame& f);
  void newline_indent(std::size_t depth);
  // `s` quoted, escaped and, where it is not UTF-8, repaired.
  void put_escaped(std::string_view s);
  // `s` escaped, without quotation marks. Requires: `s` is valid UTF-8.
  void put_valid_body(std::string_view s);
  void close(char bracket);
  void predict(std::size_t start, std::size_t written, std::size_t count);
  // The whole text in one new piece.
  std::string joined_copy() const;

  bool pretty_;
  bool predicted_ = false;
  // The text: the finished chunks of a large text (see grow), chunked_ bytes
  // in all, then the first len_ bytes of cur_, whose size is the room made
  // so far.
  std::vector<std::string> chunks_;
  std::size_t chunked_ = 0;
  std::string cur_;
  std::size_t len_ = 0;
  mutable std::string text_;
  std::vector<Frame> frames_;
};

// Appends `s` as a quoted JSON string.
void append_escaped(std::string& out, std::string_view s);

std::string write_compact(const Value& v);
std::string write_pretty(const Value& v);

}  // namespace kavrin::json
