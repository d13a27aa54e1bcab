#include "journal/value_forms.h"

#include <vector>

namespace kavrin::journal {

void write_byte_array(std::string_view bytes, json::Writer& w) {
  // At most four characters per element ("255,"), written into one buffer
  // that is handed over whole.
  std::string text(bytes.size() * 4 + 2, '\0');
  char* out = text.data();
  *out++ = '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) *out++ = ',';
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 100) *out++ = static_cast<char>('0' + b / 100);
    if (b >= 10) *out++ = static_cast<char>('0' + b / 10 % 10);
    *out++ = static_cast<char>('0' + b % 10);
  }
  *out++ = ']';
  text.resize(static_cast<std::size_t>(out - text.data()));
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

std::string to_bytes(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The byte array as the writer makes it (plain decimal elements, optional
// white space) read in one pass; a stored job result is up to 2 MiB. Gives
// the number of characters read, or 0 for anything else, which the general
// reader then reads and reports on.
std::size_t read_plain_byte_array(std::string_view text, std::string& out) {
  std::size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && is_space(text[i])) ++i;
  };
  skip();
  if (i >= text.size() || text[i] != '[') return 0;
  ++i;
  skip();
  out.clear();
  if (i < text.size() && text[i] == ']') return i + 1;
  for (;;) {
    const std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && i - start < 4 && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
    const std::size_t len = i - start;
    if (len == 0 || len > 3 || value > 255 || (len > 1 && text[start] == '0')) return 0;
    out.push_back(static_cast<char>(value));
    skip();
    if (i >= text.size()) return 0;
    if (text[i] == ']') return i + 1;
    if (text[i] != ',') return 0;
    ++i;
    skip();
  }
}

}  // namespace

Result<void, json::Error> ByteArrayCodec::read_text(json::TextReader& r, std::string& out) {
  const std::size_t at = r.index();
  if (std::size_t n = read_plain_byte_array(r.text().substr(at), out); n != 0) {
    for (std::size_t i = 0; i < n; ++i) r.eat();
    return {};
  }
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
