// fuzz-libraries: service
// The endpoint parser over arbitrary bytes: a parsed URL's normalised text
// parses again to the same URL (normalising twice changes nothing), and
// the endpoint rule agrees with the parts it looks at.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/credentials.h"
#include "service/endpoint_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavrin::service;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = parse_endpoint_url(text);
  if (!url) return 0;
  if (url->scheme != "http" && url->scheme != "https") std::abort();
  if (url->path.empty() || url->path[0] != '/' || url->host.empty()) std::abort();
  auto again = parse_endpoint_url(url->text());
  if (!again || !(*again == *url)) std::abort();
  if (is_loopback_host(url->host) != is_loopback_host(again->host)) std::abort();
  const std::string token = "tok_" + std::string(26, '0') + "." + std::string(52, '0');
  auto valid = validate_service_credentials(text, token);
  if (valid.ok() && (valid->endpoint.path != "/" || valid->endpoint.query || !valid->endpoint.username.empty()))
    std::abort();
  return 0;
}
