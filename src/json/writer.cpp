#include "json/writer.h"

#include "json/number_format.h"
#include "platform/utf8.h"

namespace kavrin::json {

void append_escaped(std::string& out, std::string_view s) {
  // Texts from outside (file names, damaged cells) may hold bytes that are
  // not UTF-8; written as they are they would make the document unreadable
  // by any strict reader, this one included.
  if (!platform::is_valid_utf8(s)) {
    const std::string repaired = platform::repair_utf8(s);
    append_escaped(out, repaired);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(frames_.size() * 2, ' ');
}

void Writer::before_value() {
  if (frames_.empty() || !frames_.back().array) return;  // top level, or after key()
  Frame& f = frames_.back();
  if (!f.first) out_ += ',';
  f.first = false;
  if (pretty_) newline_indent();
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  frames_.push_back({false, true});
}

void Writer::key(std::string_view k) {
  Frame& f = frames_.back();
  if (!f.first) out_ += ',';
  f.first = false;
  if (pretty_) newline_indent();
  append_escaped(out_, k);
  out_ += pretty_ ? ": " : ":";
}

void Writer::end_object() {
  bool empty = frames_.back().first;
  frames_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  frames_.push_back({true, true});
}

void Writer::end_array() {
  bool empty = frames_.back().first;
  frames_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_ += ']';
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::u64(std::uint64_t v) {
  before_value();
  append_u64(out_, v);
}

void Writer::i64(std::int64_t v) {
  before_value();
  append_i64(out_, v);
}

void Writer::f64(double v) {
  before_value();
  append_f64(out_, v);
}

void Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}

void Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: null(); return;
    case Value::Kind::kBool: boolean(v.as_bool()); return;
    case Value::Kind::kNumber: {
      const Number& n = v.as_number();
      switch (n.form()) {
        case Number::Form::kUnsigned: u64(n.u64()); return;
        case Number::Form::kSigned: i64(n.i64()); return;
        case Number::Form::kFloat: f64(n.f64()); return;
      }
      return;
    }
    case Value::Kind::kString: string(v.as_string()); return;
    case Value::Kind::kArray:
      begin_array();
      for (const auto& item : v.as_array()) value(item);
      end_array();
      return;
    case Value::Kind::kObject:
      begin_object();
      for (const auto& [k, item] : v.as_object()) {
        key(k);
        value(item);
      }
      end_object();
      return;
  }
}

std::string write_compact(const Value& v) {
  Writer w(false);
  w.value(v);
  return w.take();
}

std::string write_pretty(const Value& v) {
  Writer w(true);
  w.value(v);
  return w.take();
}

}  // namespace kavrin::json
