/*
 * Turns the build's hex key into bytes at compile time and XORs payloads with a SHA-256 counter
 * keystream. Nothing is kept between calls, so the parts of one payload can be processed in any
 * order, provided each passes its own first block number.
 */
#include "grouper/pack_format.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>
#include <string_view>

#ifndef KAVRIN_PACK_KEY_HEX
#error "KAVRIN_PACK_KEY_HEX must be defined by the build"
#endif

namespace kavrin::grouper {
namespace {

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr PackKey parse_key(std::string_view hex) {
  PackKey key{};
  for (std::size_t i = 0; i < kPackKeySize; ++i) {
    key[i] = static_cast<std::uint8_t>(hex_value(hex[2 * i]) * 16 + hex_value(hex[2 * i + 1]));
  }
  return key;
}

constexpr bool valid_key_hex(std::string_view hex) {
  if (hex.size() != 2 * kPackKeySize) return false;
  for (char c : hex) {
    if (hex_value(c) < 0) return false;
  }
  return true;
}

// parse_key checks neither length nor digits, so this assertion must hold for its result to mean
// anything; hex_value's -1 would otherwise be mixed into a key byte.
static_assert(valid_key_hex(KAVRIN_PACK_KEY_HEX), "KAVRIN_PACK_KEY must be 64 hex digits");
constexpr PackKey kKey = parse_key(KAVRIN_PACK_KEY_HEX);

}  // namespace

const PackKey& pack_key() { return kKey; }

void apply_pack_keystream(std::span<std::uint8_t> payload, const PackKey& key,
                          const PackNonce& nonce, std::uint64_t first_block) {
  if (payload.empty()) return;
  // The key and nonce prefix is hashed once; each block then continues a
  // copy of that state with its counter.
  struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, CtxFree> prefix(EVP_MD_CTX_new()), block_ctx(EVP_MD_CTX_new());
  bool ok = prefix && block_ctx && EVP_DigestInit_ex(prefix.get(), EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(prefix.get(), key.data(), key.size()) == 1 &&
            EVP_DigestUpdate(prefix.get(), nonce.data(), nonce.size()) == 1;
  std::uint8_t counter[8];
  std::uint8_t block[SHA256_DIGEST_LENGTH];
  std::uint64_t i = first_block;
  for (std::size_t pos = 0; pos < payload.size(); pos += SHA256_DIGEST_LENGTH, ++i) {
    // Most significant byte first: block 258 ends in 01 02 after six zero bytes.
    for (int b = 0; b < 8; ++b) counter[b] = static_cast<std::uint8_t>(i >> (56 - 8 * b));
    unsigned int len = 0;
    // Finalizing uses up a digest state, so each block works on a fresh copy and `prefix` stays
    // ready for the next.
    if (!ok || EVP_MD_CTX_copy_ex(block_ctx.get(), prefix.get()) != 1 ||
        EVP_DigestUpdate(block_ctx.get(), counter, sizeof counter) != 1 ||
        EVP_DigestFinal_ex(block_ctx.get(), block, &len) != 1) {
      // Only memory exhaustion can fail here; fall back to the one-shot form.
      std::uint8_t message[kPackKeySize + kPackNonceSize + 8];
      // The same 56 bytes in the same order (key, nonce, counter) give the same keystream block as
      // the incremental path.
      std::copy(key.begin(), key.end(), message);
      std::copy(nonce.begin(), nonce.end(), message + kPackKeySize);
      std::copy(counter, counter + 8, message + kPackKeySize + kPackNonceSize);
      SHA256(message, sizeof message, block);
    }
    // The last block may be used in part: 70 bytes take 32, 32 and 6. A following part would start
    // at a new block, which is why only the last part may have an odd length.
    std::size_t n = std::min<std::size_t>(SHA256_DIGEST_LENGTH, payload.size() - pos);
    for (std::size_t j = 0; j < n; ++j) payload[pos + j] ^= block[j];
  }
}

}  // namespace kavrin::grouper
