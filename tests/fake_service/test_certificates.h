// Certificates made in memory for a loopback HTTPS server that only tests
// talk to: a throw-away certificate authority with a fresh key on every
// call, and a server certificate for IP 127.0.0.1 and DNS "localhost"
// signed by it. Nothing is written to disk; the authority's private key is
// dropped as soon as the server certificate is signed.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/result.h"

namespace kavrin::fake_service {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct TestCertificates {
  std::unique_ptr<X509, X509Free> server_cert;
  std::unique_ptr<EVP_PKEY, PkeyFree> server_key;
  // The authority's certificate in PEM form, the only trust anchor a client
  // needs to reach the server.
  std::string ca_pem;
};

// Fails (with a short English reason) only when OpenSSL does.
Result<TestCertificates, std::string> make_test_certificates();

}  // namespace kavrin::fake_service
