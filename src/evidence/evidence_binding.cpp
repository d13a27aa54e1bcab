/*
 * Moves the binding record to and from JSON and decides whether a stored binding can be used.
 * verify() goes from cheap tag tests to the digest of the decoded bytes, then parses those bytes,
 * writes them again and rebuilds the row map to compare with the stored one. load_evidence()
 * repeats that whole check on each call before handing out the text.
 */
#include "evidence/evidence_binding.h"

#include "evidence/evidence.h"
#include "json/parse.h"
#include "platform/sha256.h"

namespace kavrin::evidence {

Result<EvidenceBinding, json::Error> EvidenceBinding::deserialize(std::string_view json_text) {
  return json::from_text<EvidenceBinding>(json_text);
}

Result<EvidenceBinding, json::Error> EvidenceBinding::from_value(const json::Value& value) {
  return json::from_value<EvidenceBinding>(value);
}

std::string EvidenceBinding::serialize() const { return json::to_compact(*this); }

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_lower_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0 || text.size() > kMaxEvidenceHexChars) return std::nullopt;
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit of a pair is the high half: "4a" gives 4 and 10, and (4 << 4) | 10 is 74.
    out[i] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

std::string encode_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Without the unsigned cast, a byte such as 0xe0 is negative where char is signed, and the
    // shift would index outside kDigits.
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0xf];
  }
  return out;
}

std::map<std::string, EvidenceRow> row_map_of(const Evidence& e) {
  std::map<std::string, EvidenceRow> rows;
  auto add = [&rows](const auto& list, EvidenceRowPool pool) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Positions restart at 0 in each list, so a row is named only by pool and index together. A
      // reference met twice keeps the later row.
      rows.insert_or_assign(list[i].row_ref, EvidenceRow{pool, static_cast<std::uint32_t>(i)});
    }
  };
  add(e.diagnoses, EvidenceRowPool::Diagnosis);
  add(e.procedures, EvidenceRowPool::Procedure);
  add(e.drugs, EvidenceRowPool::Drug);
  add(e.charges, EvidenceRowPool::Charge);
  if (e.claim) {
    add(e.claim->procedures, EvidenceRowPool::ClaimProcedure);
    add(e.claim->drugs, EvidenceRowPool::ClaimDrug);
    add(e.claim->services, EvidenceRowPool::ClaimService);
  }
  return rows;
}

bool EvidenceBinding::verify() const {
  if (schema != kEvidenceSchema || extractor != kEvidenceExtractor) return false;
  if (!versions.is_well_formed() || versions.schema != schema) return false;
  if (!is_lower_hex_digest(sha256)) return false;
  const std::optional<std::string> bytes = decode_hex(canonical_hex);
  // The character limit alone allows 491,520 / 2 = 245,760 bytes; this holds the decoded size to
  // the evidence limit itself.
  if (!bytes || bytes->size() > kMaxEvidenceBytes) return false;
  if (platform::sha256_hex(*bytes) != sha256) return false;
  auto evidence = Evidence::from_canonical_bytes(*bytes);
  if (!evidence.ok()) return false;
  // A matching digest says nothing about form. Writing the parsed record again and comparing bytes
  // refuses a text that means the same but is spelled differently.
  auto canonical = evidence->canonical_bytes();
  if (!canonical.ok() || *canonical != *bytes) return false;
  return row_map_of(*evidence) == rows;
}

std::optional<std::string> EvidenceBinding::load_evidence() const {
  if (!verify()) return std::nullopt;
  std::optional<std::string> bytes = decode_hex(canonical_hex);
  if (!bytes) return std::nullopt;
  // One JSON value and only white space around it, taken as it stands.
  if (!json::parse_value(*bytes).ok()) return std::nullopt;
  const std::size_t first = bytes->find_first_not_of(" \t\n\r");
  const std::size_t last = bytes->find_last_not_of(" \t\n\r");
  if (first == std::string::npos) return std::nullopt;
  // Both ends are inclusive, hence the + 1: for " {} " first is 1, last is 2 and the length is 2.
  return bytes->substr(first, last - first + 1);
}

}  // namespace kavrin::evidence
