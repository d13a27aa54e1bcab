/*
 * Builds a self-signed authority and a server certificate signed by it, all in memory through
 * OpenSSL. Both start from the same blank certificate with serial, validity, key and subject; the
 * issuer and extensions are added next, and signing comes last because the signature covers
 * everything before it. The authority has to be complete first, since the server certificate takes
 * its issuer name and key identifier from it.
 */
#include "fake_service/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace kavrin::fake_service {
namespace {

using Cert = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, PkeyFree>;

Key new_key() { return Key(EVP_EC_gen("P-256")); }

bool set_random_serial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  // The bytes are read with the most significant first, so clearing this top bit keeps the number
  // below 2^127.
  bytes[0] &= 0x7f;  // a positive serial number
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (bn == nullptr) return false;
  // Writes into the serial the certificate already owns, so only the BIGNUM has to be freed here.
  bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Some values are computed from these two certificates: "hash" uses the subject's public key,
  // and "keyid" copies the issuer's key identifier. Both must therefore be in place before the
  // call.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed whether or not adding it worked.
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate valid from an hour ago for a day: long enough for any test
// run, short enough to be useless afterwards.
Cert new_cert(const char* common_name, EVP_PKEY* key) {
  Cert cert(X509_new());
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  if (!cert || X509_set_version(cert.get(), 2) != 1 || !set_random_serial(cert.get())) return nullptr;
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) == nullptr)
    return nullptr;
  if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) != 1)
    return nullptr;
  return cert;
}

}  // namespace

Result<TestCertificates, std::string> make_test_certificates() {
  Key ca_key = new_key();
  Key server_key = new_key();
  if (!ca_key || !server_key) return err(std::string("key generation failed"));

  Cert ca = new_cert("Kavrin fake service test authority", ca_key.get());
  // The issuer is the certificate's own subject, which makes it self-signed. The chain stops at
  // the first failing step, and X509_sign returns the signature's size, or 0 on failure.
  if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
      !add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0)
    return err(std::string("authority certificate failed"));

  Cert server = new_cert("localhost", server_key.get());
  // Issued under the authority's name and signed with its key. "keyid:always" fails if the
  // authority has no subject key identifier, so that extension had to be added above.
  if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) != 1 ||
      !add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !add_extension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
      !add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0)
    return err(std::string("server certificate failed"));

  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return err(std::string("memory buffer failed"));
  std::string pem;
  if (PEM_write_bio_X509(bio, ca.get()) == 1) {
    char* data = nullptr;
    // The data still belongs to the BIO, so it is copied into the string before the BIO is freed.
    // A failed write leaves the string empty, which is tested after the release so that neither
    // path leaks.
    long size = BIO_get_mem_data(bio, &data);
    if (size > 0) pem.assign(data, static_cast<std::size_t>(size));
  }
  BIO_free(bio);
  if (pem.empty()) return err(std::string("authority certificate could not be written"));

  TestCertificates out;
  out.server_cert = std::move(server);
  out.server_key = std::move(server_key);
  out.ca_pem = std::move(pem);
  return out;
}

}  // namespace kavrin::fake_service
