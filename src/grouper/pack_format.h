// Constants of the grouper pack format, shared by the loader (pack_loader.h)
// and our pack writer (tools/packgen).
//
// A pack file is: the magic "DKV3", the format version (u16 LE), a 16-byte
// nonce, then the payload: a zlib stream enciphered with a SHA-256 keystream
// (apply_pack_keystream). The inflated payload is the section stream: a u32
// section count, then per section its name (u32 length + UTF-8 bytes), a kind
// byte and a body. All integers are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kavrin::grouper {

inline constexpr std::array<std::uint8_t, 4> kPackMagic = {'D', 'K', 'V', '3'};
inline constexpr std::uint16_t kPackVersion = 3;
inline constexpr std::size_t kPackNonceSize = 16;
inline constexpr std::size_t kPackHeaderSize = 4 + 2 + kPackNonceSize;  // 22
inline constexpr std::size_t kPackKeySize = 32;

using PackNonce = std::array<std::uint8_t, kPackNonceSize>;
using PackKey = std::array<std::uint8_t, kPackKeySize>;

// Optional byte-string section naming the tables the pack was built from.
// A loader that does not know it ignores it like any unknown section.
inline constexpr std::string_view kPackTablesSection = "pack:tables";
// Its text for a pack made from the project's synthetic demo tables, whose
// groupings are not real Thai DRG results; and for the real tables.
inline constexpr std::string_view kDemoTablesLabel = "synthetic demo tables";
inline constexpr std::string_view kThaiDrgTablesLabel = "Thai DRG 6.3 tables";

// Section kind byte.
enum class PackSectionKind : std::uint8_t {
  kBytes = 1,  // u64 byte count, bytes
  kU64 = 2,    // u64 element count, 8-byte elements
  kU32 = 3,    // u64 element count, 4-byte elements
  kTable = 4,  // u32 rows R, u32 columns K, K headers (name, type byte), column data
};

// Column type byte of a table section.
enum class PackColumnType : std::uint8_t {
  kText = 0,  // per row: u32 byte length + UTF-8 bytes
  kI64 = 1,   // per row: signed 64-bit
  kF64 = 2,   // per row: IEEE 754 double
};

// The 32-byte pack key compiled into the program. The build may override it
// (CMake cache variable KAVRIN_PACK_KEY, 64 hex digits); the loader and the
// pack writer always share the value because both take it from here.
const PackKey& pack_key();

// XORs `payload` in place with the keystream of (key, nonce): block i of 32
// bytes uses SHA-256(key || nonce || i as big-endian u64). The same call
// enciphers and deciphers. A payload taken in parts passes the block number
// its part starts with (each part but the last a whole number of blocks).
void apply_pack_keystream(std::span<std::uint8_t> payload, const PackKey& key,
                          const PackNonce& nonce, std::uint64_t first_block = 0);

}  // namespace kavrin::grouper
