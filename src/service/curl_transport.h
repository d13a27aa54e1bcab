// The transport on libcurl. One easy handle per attempt; redirects never
// followed; every request bounded by a time-out from connecting to the end
// of the body; TLS 1.2 or later with the peer and host always verified
// against the system's roots; plain http only for a validated loopback
// endpoint, and then without any proxy, so that no http_proxy setting ever
// sees the bearer token. Headers exactly as the loop gives them plus an
// empty "Expect:"; no compression asked for, so the reply cap counts the
// bytes received. Nothing is ever printed (no verbose mode).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"
#include "service/credentials.h"
#include "service/service_client.h"
#include "service/service_error.h"
#include "service/transport.h"

namespace kavrin::service {

inline constexpr std::chrono::milliseconds kRequestTimeout{30'000};

class CurlTransport final : public Transport {
 public:
  // The product's transport for these credentials. Unreachable when libcurl
  // cannot make a handle.
  static Result<std::shared_ptr<const CurlTransport>, ServiceError> create(const ServiceCredentials& credentials);

  std::optional<HttpReply> send(const HttpRequest& request) const override;

  struct Settings {
    bool allow_http = false;  // the endpoint is http to a loopback host
    std::chrono::milliseconds timeout = kRequestTimeout;
    std::string extra_ca_pem;  // tests only: trust anchors given in code
  };
  explicit CurlTransport(Settings settings) : settings_(std::move(settings)) {}

 private:
  Settings settings_;
};

// For tests and benchmarks only: a client on the libcurl transport that
// also trusts the certificate authority `ca_pem` (PEM bytes; may be empty),
// with a shorter time-out and its own waiting function. The product has no
// option, file or variable that changes what is trusted.
struct TestTransportOptions {
  std::string ca_pem;
  std::chrono::milliseconds timeout = kRequestTimeout;
  SleepFn sleep;  // empty: the thread sleep
};
Result<ServiceClient, ServiceError> create_test_client(ServiceCredentials credentials,
                                                       TestTransportOptions options);

}  // namespace kavrin::service
