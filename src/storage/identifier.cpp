/*
 * Makes random identifiers and checks their form. new_id draws 16 bytes and has encode_id_body
 * turn them into the digits after the prefix, while is_valid_id accepts only bodies that the
 * encoder could have produced.
 */
#include "storage/identifier.h"

#include "platform/random.h"

namespace kavrin::storage {

namespace {

bool in_alphabet(char c) { return kIdAlphabet.find(c) != std::string_view::npos; }

}  // namespace

std::string encode_id_body(const std::array<std::uint8_t, 16>& bytes) {
  unsigned __int128 n = 0;
  // The first byte ends in the top bits. With 33 in the last byte and zeros before it, the body
  // ends in "11": 33 & 31 is 1, and 33 >> 5 is 1 again.
  for (std::uint8_t b : bytes) n = (n << 8) | b;
  std::string body(kIdBodyLength, '0');
  // The last digit holds bits 4..0; the first digit what is left, bits 127..125.
  for (std::size_t i = kIdBodyLength; i-- > 0;) {
    body[i] = kIdAlphabet[static_cast<std::size_t>(n & 31)];
    n >>= 5;
  }
  return body;
}

Result<std::string, JournalError> new_id(std::string_view prefix, const RandomFill& fill) {
  if (prefix != "idk_" && prefix != "ref_" && prefix != "row_") return err(JournalError::Invalid);
  std::array<std::uint8_t, 16> bytes{};
  if (!fill(std::as_writable_bytes(std::span(bytes)))) return err(JournalError::SaveFailed);
  std::string id(prefix);
  id += encode_id_body(bytes);
  return id;
}

Result<std::string, JournalError> new_id(std::string_view prefix) {
  return new_id(prefix, RandomFill(&platform::random_bytes));
}

bool is_valid_id(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  if (text.substr(0, prefix.size()) != prefix) return false;
  std::string_view body = text.substr(prefix.size());
  if (body.size() != kIdBodyLength) return false;
  // 26 digits of 5 bits hold 130 bits, two more than the number has, so no number gives a first
  // digit above 7.
  if (body[0] > '7' || !in_alphabet(body[0])) return false;
  for (char c : body.substr(1)) {
    if (!in_alphabet(c)) return false;
  }
  return true;
}

}  // namespace kavrin::storage
