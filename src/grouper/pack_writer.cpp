/*
 * Turns sections into a little-endian byte stream and seals that stream into a pack. Each add call
 * appends a name, a kind byte and the data to body_ and raises count_; finish puts the count in
 * front, and seal_pack compresses the finished stream and enciphers the result. Column lengths are
 * not checked on the way.
 */
#include "grouper/pack_writer.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace kavrin::grouper {

void put_u8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
// Lowest byte first, whatever the host's own order: 0x1234 is written as 34 12.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// "ab" becomes 02 00 00 00 61 62. The length field has 32 bits, so a text must be shorter than 4
// GiB.
void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Each section must pass through here exactly once, before its data, because finish declares
// count_ as the number of sections.
void SectionStreamWriter::name(std::string_view text) {
  ++count_;
  put_text(body_, text);
}

void SectionStreamWriter::add_bytes(std::string_view n, std::span<const std::uint8_t> bytes) {
  name(n);
  put_u8(body_, static_cast<std::uint8_t>(PackSectionKind::kBytes));
  put_u64(body_, bytes.size());
  body_.insert(body_.end(), bytes.begin(), bytes.end());
}

void SectionStreamWriter::add_u64(std::string_view n, std::span<const std::uint64_t> values) {
  name(n);
  put_u8(body_, static_cast<std::uint8_t>(PackSectionKind::kU64));
  // Counts values, not bytes: three values write 3 here and then 24 bytes.
  put_u64(body_, values.size());
  for (auto v : values) put_u64(body_, v);
}

void SectionStreamWriter::add_u32(std::string_view n, std::span<const std::uint32_t> values) {
  name(n);
  put_u8(body_, static_cast<std::uint8_t>(PackSectionKind::kU32));
  put_u64(body_, values.size());
  for (auto v : values) put_u32(body_, v);
}

// All column headers come before any cell, and the cells carry no count of their own. A column
// whose length differs from table.rows would shift everything that follows it.
void SectionStreamWriter::add_table(std::string_view n, const PackTable& table) {
  name(n);
  put_u8(body_, static_cast<std::uint8_t>(PackSectionKind::kTable));
  put_u32(body_, table.rows);
  put_u32(body_, static_cast<std::uint32_t>(table.columns.size()));
  for (const auto& c : table.columns) {
    put_text(body_, c.name);
    // Texts give 0, integers 1 and reals 2, so reordering the alternatives of PackColumn::data
    // would change the format.
    put_u8(body_, static_cast<std::uint8_t>(c.data.index()));  // variant order = type byte
  }
  for (const auto& c : table.columns) {
    if (const auto* texts = std::get_if<TextCells>(&c.data)) {
      for (std::size_t i = 0; i < texts->size(); ++i) put_text(body_, (*texts)[i]);
    } else if (const auto* ints = std::get_if<TableArray<std::int64_t>>(&c.data)) {
      for (auto v : *ints) put_u64(body_, static_cast<std::uint64_t>(v));
    } else {
      for (double v : std::get<TableArray<double>>(c.data)) {
        std::uint64_t bits;
        // Copying the bits preserves -0.0 and NaN payloads.
        std::memcpy(&bits, &v, sizeof bits);
        put_u64(body_, bits);
      }
    }
  }
}

void SectionStreamWriter::add(std::string_view n, const PackSection& section) {
  if (const auto* b = std::get_if<PackBytes>(&section)) return add_bytes(n, *b);
  if (const auto* u = std::get_if<TableArray<std::uint64_t>>(&section)) return add_u64(n, *u);
  if (const auto* u = std::get_if<TableArray<std::uint32_t>>(&section)) return add_u32(n, *u);
  add_table(n, std::get<PackTable>(section));
}

std::vector<std::uint8_t> SectionStreamWriter::finish() const {
  std::vector<std::uint8_t> out;
  out.reserve(4 + body_.size());
  put_u32(out, count_);
  out.insert(out.end(), body_.begin(), body_.end());
  return out;
}

std::vector<std::uint8_t> seal_pack(std::span<const std::uint8_t> section_stream,
                                    const PackNonce& nonce, const PackKey& key) {
  std::vector<std::uint8_t> out(kPackMagic.begin(), kPackMagic.end());
  put_u16(out, kPackVersion);
  out.insert(out.end(), nonce.begin(), nonce.end());
  uLongf size = compressBound(static_cast<uLong>(section_stream.size()));
  std::vector<std::uint8_t> payload(size);
  // compress2 takes `size` as the room available and overwrites it with the length written, hence
  // the resize afterwards.
  if (compress2(payload.data(), &size, section_stream.data(),
                static_cast<uLong>(section_stream.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    // Only memory exhaustion can fail with a bound-sized buffer.
    throw std::bad_alloc();
  }
  payload.resize(size);
  // Has to follow compression, since enciphered bytes hardly compress. The header stays in clear,
  // so a reader can take the nonce from it first.
  apply_pack_keystream(payload, key, nonce);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace kavrin::grouper
