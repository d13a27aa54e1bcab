/*
 * Hashes the whole buffer in one libcrypto call, then spells each digest byte as two hexadecimal
 * digits, high half first.
 */
#include "platform/sha256.h"

#include <openssl/sha.h>

#include <cstdlib>

namespace kavrin::platform {

std::string sha256_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest) == nullptr) {
    std::abort();  // only on allocation failure inside libcrypto
  }
  std::string out(2 * SHA256_DIGEST_LENGTH, '0');
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    // A byte 0xA7 gives 'a' (0xA7 >> 4 is 10), then '7' (0xA7 & 0xF is 7).
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace kavrin::platform
