// The service endpoint as a parsed URL. Only the two schemes the service
// is reached by are understood (http and https); for them the parser
// follows the URL Standard's steps and yields the parts that are compared
// byte for byte: lower-cased scheme and host, the scheme's default port
// dropped, an empty path made "/", the IPv4 number forms ("127.1",
// "0x7f.0.0.1") written as dotted decimal and an IPv6 host compressed in
// brackets. Hosts that are not ASCII (after percent-decoding) are refused:
// there is no international domain name mapping here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavrin::service {

struct EndpointUrl {
  std::string scheme;    // "http" or "https"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded; empty means none
  std::string host;      // the serialised host: a domain, dotted IPv4 or "[v6]"
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  std::string path;                   // at least "/"
  std::optional<std::string> query;     // without "?"; present even when empty
  std::optional<std::string> fragment;  // without "#"; present even when empty

  // The normalised text ("https://svc.example/").
  std::string text() const;
  // Scheme, host and port: "https://svc.example" (no path).
  std::string origin() const;

  friend bool operator==(const EndpointUrl&, const EndpointUrl&) = default;
};

// Parses `input` as an absolute http or https URL; none for any other
// scheme, a relative reference or any failure of the standard's steps.
std::optional<EndpointUrl> parse_endpoint_url(std::string_view input);

// True for the serialised host "localhost" (any case), an IPv4 address
// whose first octet is 127 and the IPv6 address ::1 (brackets ignored).
bool is_loopback_host(std::string_view host);

}  // namespace kavrin::service
