/*
 * Hashes each source file on its own and feeds its kind and digest into an outer SHA-256 context,
 * holding one file's content at a time and giving up at the first failure, so no partial
 * fingerprint is returned.
 */
#include "ingest/source_fingerprint.h"

#include <openssl/evp.h>

#include <memory>

#include "ingest/ingest_limits.h"
#include "storage/protected_file.h"

namespace kavrin::ingest {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

bool sha256(std::string_view bytes, unsigned char (&out)[32]) {
  unsigned int len = 0;
  return EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha256(), nullptr) == 1 &&
         len == 32;
}

}  // namespace

Result<std::string, std::string> fingerprint_source_files(
    const std::map<std::string, std::filesystem::path>& sources) {
  auto failed = [] { return Err{std::string(kMsgSourceUnreadable)}; };
  // std::map<std::string> already iterates in ascending byte order of kind.
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return failed();
  for (const auto& [kind, path] : sources) {
    // The NUL marks where the kind ends, and the digest after it has a fixed length, so a kind
    // without a NUL cannot run into what follows.
    if (EVP_DigestUpdate(ctx.get(), kind.data(), kind.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), "\0", 1) != 1)
      return failed();
    auto content = storage::read_protected_file(path, kFingerprintFileCap);
    if (!content) return failed();
    unsigned char digest[32];
    if (!sha256(content->bytes, digest) || EVP_DigestUpdate(ctx.get(), digest, sizeof digest) != 1)
      return failed();
  }
  unsigned char final_digest[32];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), final_digest, &len) != 1 || len != 32) return failed();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  // The bytes are unsigned, so both indexes stay within 0 to 15: 0xAF gives 'a', then 'f'.
  for (unsigned char b : final_digest) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

}  // namespace kavrin::ingest
