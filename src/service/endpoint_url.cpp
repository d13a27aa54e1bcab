/*
 * Turns endpoint text into a normalised EndpointUrl, writes one back as text and recognises
 * loopback hosts. parse_endpoint_url cuts the input from the front in a fixed order (scheme,
 * authority, path, query, fragment), and each step leaves the rest for the next. parse_host picks
 * between IPv6, IPv4 and a plain domain; addresses are parsed to numbers and written again, so
 * different spellings of one address end up equal. A part that cannot be parsed yields an empty
 * optional, which ends the whole parse.
 */
#include "service/endpoint_url.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "service/internal/ascii.h"

namespace kavrin::service {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
using internal::is_digit;
using internal::lower;
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked is_hex first; 'B' becomes 'b' - 'a' + 10 = 11.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

// Names the URL part being encoded; in_set decides which bytes that part must escape.
enum class EncodeSet { Fragment, Query, Path, Userinfo };

// The tests run from the shared bytes to the special ones, each set returning once its own are
// checked. Userinfo adds to Path, but Query does not nest: the single quote is escaped there and
// nowhere else.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  // Fragment set.
  if (c == ' ' || c == '"' || c == '<' || c == '>' || c == '`') return true;
  if (set == EncodeSet::Fragment) return false;
  if (set == EncodeSet::Query) return c == '#' || c == '\'';
  // Path set: query set (without ') plus ? ` { }.
  if (c == '#' || c == '?' || c == '{' || c == '}') return true;
  if (set == EncodeSet::Path) return false;
  return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
}

// '%' is in none of the sets, so escapes already present pass through and are not encoded twice:
// "%20 x" becomes "%20%20x".
std::string percent_encode(std::string_view s, EncodeSet set) {
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is kept as it stands, so "%4" stays "%4".
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// An IPv4 part: decimal, "0x" hexadecimal or "0" octal. Values beyond 2^32
// are kept saturated, which every caller refuses.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    // A bare "0x" leaves no digits and counts as 0.
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    // "010" is therefore 8, while "08" is refused because 8 is no octal digit.
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // The cap keeps the next multiplication by 16 within 64 bits, yet lies above the largest limit
    // of 2^32 in parse_ipv4.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

// Gives at least one part even for empty input, so callers may use back() unchecked. The parts are
// views into `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Decides whether a host must be an IPv4 address; one trailing dot is ignored.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all bytes the earlier ones leave. For "127.1" there are two numbers, the
  // limit is 2^24, and 1 + (127 << 24) gives 127.0.0.1.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

// Takes the address without brackets. `piece` is the next slot to fill and `compress` the slot
// just after the "::", if one was seen; the pieces behind it are moved to the end once the input
// is used up.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reads past the end give a zero byte, which matches no digit, colon or dot, so lookahead needs
  // no bounds check.
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" takes up one slot itself, so it stands for at least one zero piece.
    ++piece;
    compress = piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // A dot shows that the digits just read were the first decimal octet, not a hex piece, so
      // they are read again as part of an embedded IPv4 address. That address needs two slots,
      // hence the limit of 6.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A second digit after a leading zero is refused, so "01" is no valid octet here.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two octets share one piece: 192 and then 168 give 0xC0 * 0x100 + 0xA8 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", has no piece after it and is refused.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "::1" the 1 sits in slot 1 with compress 1 and piece 2, so one swap moves it to slot 7
    // and brings a zero back.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    // Starting best_len at 1 leaves a lone zero piece uncompressed, and the strict comparison
    // keeps the earlier of two equal runs.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // Past the first piece, the previous one has already written a colon, so one more completes
      // the "::": 1, six zeros and 1 give "[1::1]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Decoding comes before the forbidden-byte check, so "%2F" in a host is refused as a slash. A '%'
// that survives decoding is refused too.
std::optional<std::string> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return serialize_ipv6(*v6);
  }
  std::string domain = percent_decode(input);
  for (char& c : domain) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return std::nullopt;  // no international domain mapping here
    if (is_forbidden_domain_byte(u)) return std::nullopt;
    c = lower(c);
  }
  if (domain.empty()) return std::nullopt;
  if (ends_in_a_number(domain)) {
    auto v4 = parse_ipv4(domain);
    if (!v4) return std::nullopt;
    return serialize_ipv4(*v4);
  }
  return domain;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s.size() < 2) return false;
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Dot segments are resolved while splitting: "/a/./b/../c" gives "/a/c", and ".." at the root
// removes nothing. Only one leading slash is dropped, so "//x" keeps its empty first segment.
std::string parse_path(std::string_view input) {
  // `input` starts after the host: empty, or "/" or "\" and the rest.
  std::string_view rest = input;
  if (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = rest.find_first_of("/\\", start);
    bool last = end == std::string_view::npos;
    std::string_view segment = rest.substr(start, last ? std::string_view::npos : end - start);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      // A final dot segment leaves an empty segment, so "/a/b/.." ends in a slash as "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(segment, EncodeSet::Path));
    }
    if (last) break;
    start = end + 1;
  }
  std::string path;
  for (const auto& s : segments) {
    path += '/';
    path += s;
  }
  return path;
}

}  // namespace

std::optional<EndpointUrl> parse_endpoint_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines
  // anywhere are removed.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  std::string_view s = input;

  EndpointUrl url;
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t colon = 0;
  while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' ||
                              s[colon] == '-' || s[colon] == '.')) {
    url.scheme += lower(s[colon]);
    ++colon;
  }
  if (colon >= s.size() || s[colon] != ':') return std::nullopt;
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  s.remove_prefix(colon + 1);
  while (!s.empty() && (s.front() == '/' || s.front() == '\\')) s.remove_prefix(1);

  std::size_t authority_end = s.find_first_of("/\\?#");
  std::string_view authority = s.substr(0, authority_end);
  s.remove_prefix(authority_end == std::string_view::npos ? s.size() : authority_end);

  // The last "@" separates the host, so "a@b@host" has the username "a%40b" and the host "host".
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
    std::string info;
    // Earlier "@" signs belong to the user information.
    for (char c : userinfo) {
      if (c == '@') {
        info += "%40";
      } else {
        info += c;
      }
    }
    std::size_t split_at = info.find(':');
    url.username = percent_encode(std::string_view(info).substr(0, split_at), EncodeSet::Userinfo);
    if (split_at != std::string::npos) {
      url.password = percent_encode(std::string_view(info).substr(split_at + 1), EncodeSet::Userinfo);
    }
  }

  // The port begins at the first ":" outside brackets.
  std::size_t port_at = std::string_view::npos;
  bool in_brackets = false;
  // Colons inside brackets belong to an IPv6 address: in "[::1]:8080" only the one after "]"
  // starts the port.
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      port_at = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, port_at);
  if (host_text.empty()) return std::nullopt;
  if (port_at != std::string_view::npos) {
    std::string_view port_text = authority.substr(port_at + 1);
    // A colon with nothing behind it is accepted and means no explicit port.
    if (!port_text.empty()) {
      std::uint64_t port = 0;
      for (char c : port_text) {
        if (!is_digit(c)) return std::nullopt;
        port = port * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps the sum from overflowing on long input; leading zeros do
        // no harm, so "00080" is 80.
        if (port > 65535) return std::nullopt;
      }
      std::uint64_t default_port = url.scheme == "https" ? 443 : 80;
      if (port != default_port) url.port = static_cast<std::uint16_t>(port);
    }
  }
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = std::move(*host);

  std::size_t path_end = s.find_first_of("?#");
  url.path = parse_path(s.substr(0, path_end));
  s.remove_prefix(path_end == std::string_view::npos ? s.size() : path_end);
  if (!s.empty() && s.front() == '?') {
    std::size_t query_end = s.find('#');
    // The length is query_end - 1 because the text starts after the "?": in "?a=1#f" the "#" is at
    // 4 and three characters remain.
    url.query = percent_encode(s.substr(1, query_end == std::string_view::npos ? std::string_view::npos
                                                                                   : query_end - 1),
                               EncodeSet::Query);
    s.remove_prefix(query_end == std::string_view::npos ? s.size() : query_end);
  }
  if (!s.empty() && s.front() == '#') url.fragment = percent_encode(s.substr(1), EncodeSet::Fragment);
  return url;
}

// User information is part of the result when present, so a URL with a password shows it here and
// in text().
std::string EndpointUrl::origin() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ':' + password;
    out += '@';
  }
  out += host;
  if (port) out += fmt::format(":{}", *port);
  return out;
}

std::string EndpointUrl::text() const {
  std::string out = origin() + path;
  // A present but empty query still writes its "?", which keeps it distinct from no query; the
  // fragment does the same with "#".
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

// Expects a host already serialised by parse_host: the short form "127.1" has only two parts and
// is not recognised here.
bool is_loopback_host(std::string_view host) {
  if (host.size() == 9) {
    std::string l;
    for (char c : host) l += lower(c);
    if (l == "localhost") return true;
  }
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  if (host.empty()) return false;
  // A dotted-decimal IPv4 address with first octet 127.
  std::vector<std::string_view> parts = split(host, '.');
  if (parts.size() == 4) {
    bool dotted = true;
    for (auto p : parts) {
      // The length test comes before std::stoi, so the conversion sees one to three digits and
      // cannot throw.
      if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string_view::npos ||
          std::stoi(std::string(p)) > 255) {
        dotted = false;
      }
    }
    if (dotted) return parts[0] == "127";
  }
  if (host.find(':') != std::string_view::npos) {
    auto v6 = parse_ipv6(host);
    return v6 && *v6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
  }
  return false;
}

}  // namespace kavrin::service
