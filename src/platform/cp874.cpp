#include "platform/cp874.h"

#include <cstring>

#include "platform/utf8.h"

#include <array>

namespace kavrin::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Upper half of the code page: bytes 0x80..0xFF. ASCII maps to itself.
constexpr std::array<char32_t, 128> make_upper_table() {
  std::array<char32_t, 128> t{};
  for (auto& c : t) c = kReplacement;
  t[0x80 - 0x80] = 0x20AC;  // euro sign
  t[0x85 - 0x80] = 0x2026;  // horizontal ellipsis
  t[0x91 - 0x80] = 0x2018;
  t[0x92 - 0x80] = 0x2019;
  t[0x93 - 0x80] = 0x201C;
  t[0x94 - 0x80] = 0x201D;
  t[0x95 - 0x80] = 0x2022;  // bullet
  t[0x96 - 0x80] = 0x2013;  // en dash
  t[0x97 - 0x80] = 0x2014;  // em dash
  t[0xA0 - 0x80] = 0x00A0;  // no-break space
  for (unsigned b = 0xA1; b <= 0xDA; ++b) t[b - 0x80] = b + 0x0D60;
  for (unsigned b = 0xDF; b <= 0xFB; ++b) t[b - 0x80] = b + 0x0D60;
  return t;
}
constexpr std::array<char32_t, 128> kUpper = make_upper_table();

// UTF-8 form of each upper-half byte's character, precomputed so that
// decoding is one table copy per byte.
struct Utf8Entry {
  char bytes[3];
  std::uint8_t size;
};
constexpr std::array<Utf8Entry, 128> make_utf8_table() {
  std::array<Utf8Entry, 128> t{};
  for (unsigned i = 0; i < 128; ++i) {
    char32_t c = kUpper[i];
    if (c < 0x800) {
      t[i].bytes[0] = static_cast<char>(0xC0 | (c >> 6));
      t[i].bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
      t[i].size = 2;
    } else {
      t[i].bytes[0] = static_cast<char>(0xE0 | (c >> 12));
      t[i].bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      t[i].bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
      t[i].size = 3;
    }
  }
  return t;
}
constexpr std::array<Utf8Entry, 128> kUtf8 = make_utf8_table();


}  // namespace

char32_t cp874_to_unicode(std::uint8_t byte) {
  return byte < 0x80 ? char32_t{byte} : kUpper[byte - 0x80];
}

std::uint8_t unicode_to_cp874(char32_t c) {
  if (c < 0x80) return static_cast<std::uint8_t>(c);
  if ((c >= 0x0E01 && c <= 0x0E3A) || (c >= 0x0E3F && c <= 0x0E5B))
    return static_cast<std::uint8_t>(c - 0x0D60);
  switch (c) {
    case 0x20AC: return 0x80;
    case 0x2026: return 0x85;
    case 0x2018: return 0x91;
    case 0x2019: return 0x92;
    case 0x201C: return 0x93;
    case 0x201D: return 0x94;
    case 0x2022: return 0x95;
    case 0x2013: return 0x96;
    case 0x2014: return 0x97;
    case 0x00A0: return 0xA0;
    default: return '?';
  }
}

void append_decoded_cp874(std::string& out, std::string_view bytes) {
  // Size the output exactly first: claim tables decode millions of short
  // cells, and over-allocating each one costs more than the extra pass.
  std::size_t size = bytes.size();
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80) size += kUtf8[b - 0x80].size - 1;
  }
  const std::size_t pos = out.size();
  if (size == bytes.size()) {
    out.append(bytes);
    return;
  }
  out.resize(pos + size);
  char* p = out.data() + pos;
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      *p++ = ch;
    } else {
      const Utf8Entry& e = kUtf8[b - 0x80];
      for (std::uint8_t k = 0; k < e.size; ++k) *p++ = e.bytes[k];
    }
  }
}

char* decode_cp874_into(char* out, std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    // Claim cells are mostly ASCII: copy eight such bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      std::memcpy(out, p, 8);
      out += 8;
      p += 8;
    }
    if (p == end) break;
    const auto b = static_cast<unsigned char>(*p++);
    if (b < 0x80) {
      *out++ = static_cast<char>(b);
    } else {
      // Always three bytes written; a two-byte character advances by two,
      // within the three its byte is allowed.
      const Utf8Entry& e = kUtf8[b - 0x80];
      std::memcpy(out, e.bytes, 3);
      out += e.size;
    }
  }
  return out;
}

std::string decode_cp874(std::string_view bytes) {
  std::string out;
  append_decoded_cp874(out, bytes);
  return out;
}

std::string encode_cp874(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t c = next_utf8(utf8, i);
    out.push_back(static_cast<char>(c == kInvalidUtf8 || c == kReplacement ? '?' : unicode_to_cp874(c)));
  }
  return out;
}

}  // namespace kavrin::platform
