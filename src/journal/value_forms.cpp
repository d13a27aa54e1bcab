/*
 * Converts byte strings and time pairs between memory and JSON, both as text and as value trees.
 * Reading goes through the generic list and pair codecs, so element ranges, lengths and error
 * wording are decided there. The optional codec handles null itself and hands everything else to
 * the byte array codec. Each byte string reader assigns its output last, so a failed read leaves
 * the caller's old value in place.
 */
#include "journal/value_forms.h"

#include <charconv>
#include <vector>

namespace kavrin::journal {

void write_byte_array(std::string_view bytes, json::Writer& w) {
  // At most four bytes per element ("255,"), one text handed over whole.
  std::string text;
  text.reserve(bytes.size() * 4 + 2);
  text.push_back('[');
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text.push_back(',');
    // Without the cast, a byte such as 0xFF would print as -1 where char is signed. A byte has at
    // most three digits, so the buffer cannot overflow and the error code can be dropped.
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned char>(bytes[i]));
    (void)ec;
    text.append(digits, end);
  }
  text.push_back(']');
  w.raw(text);
}

void write_time_pair(std::uint64_t seconds, std::uint32_t nanos, json::Writer& w) {
  json::Codec<TimePair>::write(w, TimePair{seconds, nanos});
}

Result<TimePair, json::Error> read_time_pair(json::TextReader& r) {
  TimePair out{};
  KAVRIN_TRY(json::Codec<TimePair>::read_text(r, out));
  return out;
}

namespace {
// The length comes from the iterator range, so zero bytes inside the data are kept.
std::string to_bytes(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }
}  // namespace

// Reads into 8-bit integers first, so that the integer codec refuses an element such as 256 or -1
// before anything is narrowed to char.
Result<void, json::Error> ByteArrayCodec::read_text(json::TextReader& r, std::string& out) {
  std::vector<std::uint8_t> bytes;
  KAVRIN_TRY(json::ListCodec<std::uint8_t>::read_text(r, bytes));
  out = to_bytes(bytes);
  return {};
}

Result<void, json::Error> ByteArrayCodec::read_value(const json::Value& v, std::string& out) {
  std::vector<std::uint8_t> bytes;
  KAVRIN_TRY(json::ListCodec<std::uint8_t>::read_value(v, bytes));
  out = to_bytes(bytes);
  return {};
}

json::Value ByteArrayCodec::to_value(const std::string& v) {
  json::Value::Array a;
  a.reserve(v.size());
  for (char c : v) a.push_back(json::Value::u64(static_cast<unsigned char>(c)));
  return json::Value(std::move(a));
}

Result<void, json::Error> OptionalByteArrayCodec::read_text(json::TextReader& r,
                                                            std::optional<std::string>& out) {
  // No byte array starts with 'n', so one character decides. Other input, the end of the text
  // included, is left unread for the array reader to judge.
  if (r.parse_whitespace() == 'n') {
    r.eat();
    KAVRIN_TRY(r.parse_ident("ull"));
    out.reset();
    return {};
  }
  std::string bytes;
  KAVRIN_TRY(ByteArrayCodec::read_text(r, bytes));
  out = std::move(bytes);
  return {};
}

Result<void, json::Error> OptionalByteArrayCodec::read_value(const json::Value& v,
                                                             std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  std::string bytes;
  KAVRIN_TRY(ByteArrayCodec::read_value(v, bytes));
  out = std::move(bytes);
  return {};
}

void OptionalByteArrayCodec::write(json::Writer& w, const std::optional<std::string>& v) {
  if (v) {
    write_byte_array(*v, w);
  } else {
    w.null();
  }
}

json::Value OptionalByteArrayCodec::to_value(const std::optional<std::string>& v) {
  return v ? ByteArrayCodec::to_value(*v) : json::Value();
}

}  // namespace kavrin::journal
