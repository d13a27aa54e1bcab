#include "json/writer.h"

#include <algorithm>
#include <array>
#include <bit>

#include "json/number_format.h"
#include "platform/memory_advice.h"
#include "platform/utf8.h"

namespace kavrin::json {

namespace {

// The escape of each byte: empty for the bytes written as themselves.
struct EscapeTable {
  std::array<std::array<char, 6>, 32> control{};
  std::array<unsigned char, 32> control_len{};
  constexpr EscapeTable() {
    constexpr char kHex[] = "0123456789abcdef";
    for (unsigned c = 0; c < 32; ++c) {
      control[c] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      control_len[c] = 6;
    }
    const std::pair<unsigned, char> short_forms[] = {{'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\f', 'f'}, {'\r', 'r'}};
    for (auto [c, letter] : short_forms) {
      control[c] = {'\\', letter, 0, 0, 0, 0};
      control_len[c] = 2;
    }
  }
};
constexpr EscapeTable kEscapes;

constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Writes the escape of `c` (a byte that needs one) at `o`; gives the end.
char* write_escape(char* o, unsigned char c) {
  if (c == '"' || c == '\\') {
    o[0] = '\\';
    o[1] = static_cast<char>(c);
    return o + 2;
  }
  std::memcpy(o, kEscapes.control[c].data(), 6);
  return o + kEscapes.control_len[c];
}

// The position of the first byte at or after `i` that needs an escape, or
// `n`. Eight bytes at a time: a byte below 0x20, a quotation mark or a
// backslash each set bit 7 of their lane; lanes above the first hit may be
// set falsely by a borrow, but the lowest set lane is always exact.
std::size_t find_escape(const char* s, std::size_t i, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t x;
      std::memcpy(&x, s + i, 8);
      const std::uint64_t quote = x ^ (kOnes * '"');
      const std::uint64_t backslash = x ^ (kOnes * '\\');
      const std::uint64_t hits = (((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) |
                                  ((backslash - kOnes) & ~backslash)) &
                                 kHigh;
      if (hits != 0) return i + static_cast<std::size_t>(std::countr_zero(hits) >> 3);
    }
  }
  while (i < n && !needs_escape(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// The position of the first byte at or after `i` that needs an escape or
// is not ASCII, or `n`: find_escape with bit 7 of each lane, which marks
// the bytes of other characters, added to the hits.
std::size_t find_escape_or_wide(const char* s, std::size_t i, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t x;
      std::memcpy(&x, s + i, 8);
      const std::uint64_t quote = x ^ (kOnes * '"');
      const std::uint64_t backslash = x ^ (kOnes * '\\');
      const std::uint64_t hits = ((x - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes) | x) & kHigh;
      if (hits != 0) return i + static_cast<std::size_t>(std::countr_zero(hits) >> 3);
    }
  }
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || needs_escape(c)) break;
    ++i;
  }
  return i;
}

// The end of the run of well-formed characters other than ASCII that starts
// at `i`, or npos when the run holds a byte sequence that is not UTF-8.
std::size_t wide_run_end(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  while (i < n && p[i] >= 0x80) {
    // Thai (U+0E00-U+0E7F) is E0 B8/B9 followed by one continuation byte.
    if (p[i] == 0xE0 && n - i >= 3 && (p[i + 1] == 0xB8 || p[i + 1] == 0xB9) && (p[i + 2] & 0xC0) == 0x80) {
      i += 3;
      continue;
    }
    if (platform::next_utf8(s, i) == platform::kInvalidUtf8) return std::string_view::npos;
  }
  return i;
}

// A line break and 2 x 63 spaces of indent, copied in one piece.
constexpr std::size_t kIndentLevels = 63;
constexpr std::array<char, 1 + 2 * kIndentLevels> kIndent = [] {
  std::array<char, 1 + 2 * kIndentLevels> a{};
  a[0] = '\n';
  for (std::size_t i = 1; i < a.size(); ++i) a[i] = ' ';
  return a;
}();

// The first room made for a document.
constexpr std::size_t kFirstRoom = 1024;
// The size from which a text goes on in a new chunk instead of a larger
// buffer.
constexpr std::size_t kChunkBytes = 16u << 20;

// An empty text with room for `bytes`. Large buffers are asked to be backed
// by huge pages before anything touches them.
std::string new_buffer(std::size_t bytes) {
  std::string buffer;
  buffer.reserve(bytes);
  platform::advise_large_pages(buffer.data(), buffer.capacity());
  return buffer;
}

// The step by which room is made within a buffer's capacity: pages are
// touched only as the text reaches them.
constexpr std::size_t kRoomStep = 64 * 1024;

// The largest size hint acted on.
constexpr double kMaxExpected = static_cast<double>(std::uint64_t{1} << 40);

}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  if (!platform::is_valid_utf8(s)) {
    append_escaped(out, platform::repair_utf8(s));
    return;
  }
  out += '"';
  std::size_t i = 0;
  for (;;) {
    std::size_t j = find_escape(s.data(), i, s.size());
    out.append(s.data() + i, j - i);
    if (j == s.size()) break;
    char esc[6];
    out.append(esc, write_escape(esc, static_cast<unsigned char>(s[j])));
    i = j + 1;
  }
  out += '"';
}

void Writer::grow(std::size_t n) {
  if (len_ + n > cur_.capacity()) {
    if (len_ >= kChunkBytes) {
      // A large text is never copied while it grows: the full chunk is set
      // aside and writing goes on in a new one; take() joins them once.
      cur_.resize(len_);
      chunked_ += len_;
      chunks_.push_back(std::move(cur_));
      cur_ = new_buffer(std::max(n, kChunkBytes));
      len_ = 0;
    } else {
      std::string next = new_buffer(std::max({len_ + n, cur_.capacity() * 2, kFirstRoom}));
      next.append(cur_.data(), len_);
      cur_.swap(next);
    }
  }
  cur_.resize(std::min(cur_.capacity(), len_ + std::max(n, kRoomStep)));
}

void Writer::reuse(std::string buffer) {
  if (size() != 0 || buffer.capacity() <= cur_.capacity()) return;
  buffer.clear();
  cur_.swap(buffer);
}

void Writer::expect_size(std::size_t total) {
  if (!chunks_.empty() || total <= cur_.capacity()) return;
  std::string next;
  try {
    next.reserve(total);
  } catch (const std::exception&) {
    return;  // only a hint: the text grows in chunks instead
  }
  platform::advise_large_pages(next.data(), next.capacity());
  next.append(cur_.data(), len_);
  cur_.swap(next);
}

void Writer::predict(std::size_t start, std::size_t written, std::size_t count) {
  predicted_ = true;
  // Too few elements say little about the rest.
  if (written < 16 || written >= count) return;
  const double per_element = static_cast<double>(size() - start) / static_cast<double>(written);
  const double expected = static_cast<double>(start) + per_element * static_cast<double>(count) * 1.125 + 64;
  if (expected < kMaxExpected) expect_size(static_cast<std::size_t>(expected));
}

std::string Writer::take() {
  std::string text;
  if (chunks_.empty()) {
    cur_.resize(len_);
    text.swap(cur_);
  } else {
    text = joined_copy();
  }
  chunks_.clear();
  cur_ = std::string();
  chunked_ = len_ = 0;
  predicted_ = false;
  return text;
}

std::string Writer::joined_copy() const {
  std::string all = new_buffer(size());
  for (const auto& c : chunks_) all += c;
  all.append(cur_.data(), len_);
  return all;
}

void Writer::newline_indent(std::size_t depth) {
  std::size_t width = 2 * depth;
  if (depth <= kIndentLevels) {
    put(kIndent.data(), 1 + width);
    return;
  }
  put('\n');
  std::memset(room(width), ' ', width);
  len_ += width;
}

void Writer::entry_start(Frame& f) {
  if (!f.first) put(',');
  f.first = false;
  if (pretty_) newline_indent(frames_.size());
}

void Writer::before_value() {
  if (frames_.empty() || !frames_.back().array) return;  // top level, or after key()
  entry_start(frames_.back());
}

void Writer::begin_object() {
  before_value();
  put('{');
  frames_.push_back({false, true});
}

void Writer::key(std::string_view k) {
  entry_start(frames_.back());
  put_escaped(k);
  if (pretty_) {
    put(": ", 2);
  } else {
    put(':');
  }
}

void Writer::plain_key(std::string_view k) {
  Frame& f = frames_.back();
  const std::size_t depth = frames_.size();
  const bool indent = pretty_ && depth <= kIndentLevels;
  if (!indent && pretty_) {
    key(k);
    return;
  }
  // Separator, line break and indent, the quoted key and its colon, at once.
  char* o = room(1 + (indent ? 1 + 2 * depth : 0) + k.size() + 4);
  char* start = o;
  if (!f.first) *o++ = ',';
  f.first = false;
  if (indent) {
    copy_bytes(o, kIndent.data(), 1 + 2 * depth);
    o += 1 + 2 * depth;
  }
  *o++ = '"';
  copy_bytes(o, k.data(), k.size());
  o += k.size();
  *o++ = '"';
  *o++ = ':';
  if (pretty_) *o++ = ' ';
  len_ += static_cast<std::size_t>(o - start);
}

void Writer::close(char bracket) {
  const bool empty = frames_.back().first;
  frames_.pop_back();
  if (pretty_ && !empty) newline_indent(frames_.size());
  put(bracket);
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() {
  before_value();
  put('[');
  frames_.push_back({true, true});
}

void Writer::end_array() { close(']'); }

void Writer::null() {
  before_value();
  put("null", 4);
}

void Writer::boolean(bool b) {
  before_value();
  if (b) {
    put("true", 4);
  } else {
    put("false", 5);
  }
}

void Writer::u64(std::uint64_t v) {
  before_value();
  char* o = room(kMaxNumberText);
  len_ += static_cast<std::size_t>(write_u64(o, v) - o);
}

void Writer::i64(std::int64_t v) {
  before_value();
  char* o = room(kMaxNumberText);
  len_ += static_cast<std::size_t>(write_i64(o, v) - o);
}

void Writer::f64(double v) {
  before_value();
  char* o = room(kMaxNumberText);
  len_ += static_cast<std::size_t>(write_f64(o, v) - o);
}

void Writer::put_escaped(std::string_view s) {
  // One pass checks the text and copies it: runs of ASCII eight bytes at a
  // time, other characters decoded one by one. Texts from outside (file
  // names, damaged cells) may hold bytes that are not UTF-8; written as they
  // are they would make the document unreadable by any strict reader, this
  // one included. The text before the first bad sequence is already written
  // as repairing leaves it, and the rest goes on repaired.
  const std::size_t n = s.size();
  // Room for the text without escapes and both quotation marks; each escape
  // makes room again for itself and everything after it.
  char* o = room(n + 2);
  char* start = o;
  *o++ = '"';
  std::size_t i = 0;
  for (;;) {
    std::size_t j = find_escape_or_wide(s.data(), i, n);
    if (j < n && static_cast<unsigned char>(s[j]) >= 0x80) {
      const std::size_t end = wide_run_end(s, j);
      if (end == std::string_view::npos) {
        // The characters from j on are where the bad sequence is found again.
        copy_bytes(o, s.data() + i, j - i);
        o += j - i;
        len_ += static_cast<std::size_t>(o - start);
        put_valid_body(platform::repair_utf8(s.substr(j)));
        put('"');
        return;
      }
      j = end;
      copy_bytes(o, s.data() + i, j - i);
      o += j - i;
      i = j;
      continue;
    }
    copy_bytes(o, s.data() + i, j - i);
    o += j - i;
    if (j == n) break;
    len_ += static_cast<std::size_t>(o - start);
    o = start = room(6 + (n - j - 1) + 1);
    o = write_escape(o, static_cast<unsigned char>(s[j]));
    i = j + 1;
  }
  *o++ = '"';
  len_ += static_cast<std::size_t>(o - start);
}

void Writer::put_valid_body(std::string_view s) {
  const std::size_t n = s.size();
  char* o = room(n);
  char* start = o;
  std::size_t i = 0;
  for (;;) {
    const std::size_t j = find_escape(s.data(), i, n);
    copy_bytes(o, s.data() + i, j - i);
    o += j - i;
    if (j == n) break;
    len_ += static_cast<std::size_t>(o - start);
    o = start = room(6 + (n - j - 1));
    o = write_escape(o, static_cast<unsigned char>(s[j]));
    i = j + 1;
  }
  len_ += static_cast<std::size_t>(o - start);
}

void Writer::string(std::string_view s) {
  before_value();
  put_escaped(s);
}

void Writer::raw(std::string_view json_text) {
  before_value();
  if (!json_text.empty()) put(json_text.data(), json_text.size());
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
