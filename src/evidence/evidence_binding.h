// The binding record: one admission's canonical evidence bound to a service
// run, with its digest, the versions it was built under and the map of its
// row references to the rows they name. The evidence files and commitments
// of a run folder hold it; a binding read back is checked in full before it
// is used, so the readers here only read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "evidence/evidence_row.h"
#include "json/codec.h"
#include "platform/result.h"
#include "records/versions.h"

namespace kavrin::evidence {

struct Evidence;

inline constexpr std::string_view kEvidenceExtractor = "evidence-extract-v1";

struct EvidenceBinding {
  std::string schema;      // "stage2-evidence-v1"
  std::string extractor;   // "evidence-extract-v1"
  records::Versions versions;  // its `schema` member equals `schema`
  std::string sha256;          // of the canonical bytes, 64 lowercase hexadecimal digits
  std::string canonical_hex;   // the canonical bytes, two lowercase hexadecimal digits per byte
  std::map<std::string, EvidenceRow> rows;  // row reference -> row; one entry per row of the evidence

  friend bool operator==(const EvidenceBinding&, const EvidenceBinding&) = default;

  // Every field required, none twice, no other; `rows` in any key order (a
  // key given twice keeps its last value: the keys are checked where the
  // binding is verified). Errors are the typed readers' texts.
  static Result<EvidenceBinding, json::Error> deserialize(std::string_view json_text);
  static Result<EvidenceBinding, json::Error> from_value(const json::Value& value);

  // Compact JSON: the six keys in declaration order, `rows` as an object in
  // ascending byte order of the row references.
  std::string serialize() const;

  // True when the binding is one that may be sent: both tags exact, the
  // versions well formed with the evidence schema, `sha256` 64 lowercase
  // hexadecimal digits equal to the digest of the decoded `canonical_hex`
  // (either case, at most kMaxEvidenceBytes decoded, checked before any
  // parsing), the bytes strict evidence already in canonical form, and
  // `rows` exactly the row map of that evidence. Reports no reason.
  // Thread-safe; changes nothing.
  bool verify() const;

  // The evidence as one raw JSON text, ready to be embedded unchanged in a
  // request body; none when verify() refuses the binding. No detail is kept:
  // callers report that the record changed after it was bound.
  std::optional<std::string> load_evidence() const;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "EvidenceBinding";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("schema", &EvidenceBinding::schema),
                      field("extractor", &EvidenceBinding::extractor),
                      field("versions", &EvidenceBinding::versions),
                      field("sha256", &EvidenceBinding::sha256),
                      field("canonical_hex", &EvidenceBinding::canonical_hex),
                      field("rows", &EvidenceBinding::rows)};
  }
};

// The bytes of a hexadecimal text (either case); none for an odd length,
// more than kMaxEvidenceHexChars characters (checked before allocating) or
// any other character. The empty text gives no bytes.
inline constexpr std::size_t kMaxEvidenceHexChars = 491'520;
std::optional<std::string> decode_hex(std::string_view text);

// Two lowercase hexadecimal digits per byte.
std::string encode_hex(std::string_view bytes);

// The row map of an evidence record: each row reference to its pool and its
// position in that list, lists in pool order (the claim's only when there
// is a claim view).
std::map<std::string, EvidenceRow> row_map_of(const Evidence& evidence);

}  // namespace kavrin::evidence

// Each record's codec is compiled once, in evidence/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::evidence::EvidenceBinding>;
