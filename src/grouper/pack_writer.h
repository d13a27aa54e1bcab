// Writing the grouper pack format: the section stream and the sealed pack
// (header, zlib, keystream). Used by our pack writer (tools/packgen) and by
// tests that craft packs; the program itself only reads packs.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "grouper/pack_format.h"
#include "grouper/pack_section.h"

namespace kavrin::grouper {

// Builds a section stream: sections in the order added, preceded by their
// count. Output is deterministic.
class SectionStreamWriter {
 public:
  void add_bytes(std::string_view name, std::span<const std::uint8_t> bytes);
  void add_u64(std::string_view name, std::span<const std::uint64_t> values);
  void add_u32(std::string_view name, std::span<const std::uint32_t> values);
  // Requires: every column holds table.rows values.
  void add_table(std::string_view name, const PackTable& table);
  void add(std::string_view name, const PackSection& section);

  // The stream: u32 section count, then the sections.
  std::vector<std::uint8_t> finish() const;

 private:
  void name(std::string_view text);
  std::vector<std::uint8_t> body_;
  std::uint32_t count_ = 0;
};

// Compresses `section_stream` as one zlib stream (default level),
// enciphers it with the keystream of (key, nonce) and prefixes the header.
// The same input, nonce and key always give the same bytes.
std::vector<std::uint8_t> seal_pack(std::span<const std::uint8_t> section_stream,
                                    const PackNonce& nonce, const PackKey& key = pack_key());

// Appends `v` to `out` in little-endian order.
void put_u8(std::vector<std::uint8_t>& out, std::uint8_t v);
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v);
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v);
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v);
// u32 length, then the bytes.
void put_text(std::vector<std::uint8_t>& out, std::string_view text);

}  // namespace kavrin::grouper
