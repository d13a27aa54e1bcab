// The JSON text writers: compact (no white space at all) and pretty (two
// spaces per level, each member on its own line, empty containers as {} and
// [], no final line feed). Texts escape the quotation mark, the backslash and
// the characters below 32 only; everything else is written as its UTF-8 bytes,
// except that each maximal invalid UTF-8 sequence is written as U+FFFD, so the
// output is always valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kavrin::json {

class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  void begin_object();
  // Starts a member; its value follows with one of the value calls.
  void key(std::string_view k);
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

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  struct Frame {
    bool array;
    bool first;
  };
  bool pretty_;
  std::string out_;
  std::vector<Frame> frames_;
};

// Appends `s` as a quoted JSON string.
void append_escaped(std::string& out, std::string_view s);

std::string write_compact(const Value& v);
std::string write_pretty(const Value& v);

}  // namespace kavrin::json
