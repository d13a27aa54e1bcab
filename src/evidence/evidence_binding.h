// The binding record: one admission's canonical evidence bound to a service
// run, with its digest, the versions it was built under and the map of its
// row references to the rows they name. The evidence files and commitments
// of a run folder hold it; a binding read back is checked in full before it
// is used, so the readers here only read.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "evidence/evidence_row.h"
#include "json/codec.h"
#include "platform/result.h"
#include "records/versions.h"

namespace kavrin::evidence {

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

}  // namespace kavrin::evidence
