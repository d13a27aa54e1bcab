#include "evidence/evidence.h"

#include "json/parse.h"

namespace kavrin::evidence {
namespace {

// The fields that may hold null but must be written.
constexpr std::string_view kNullableFields[] = {"age", "age_days", "weight", "disch_status", "disch_type", "claim"};

}  // namespace

Result<Evidence, EvidenceError> Evidence::from_canonical_bytes(std::string_view bytes) {
  // Capped before anything is parsed or allocated.
  if (bytes.size() > kMaxEvidenceBytes) return Err{EvidenceError::too_large()};
  // The reader's own message is dropped: none of it reaches a person.
  auto tree = json::parse_json_strict(bytes);
  if (!tree.ok()) return Err{EvidenceError::invalid("body is not well-formed JSON without duplicate keys")};
  if (!tree->is_object()) return Err{EvidenceError::invalid("evidence must be a JSON object")};
  for (std::string_view key : kNullableFields) {
    if (tree->find(key) == nullptr) {
      return Err{EvidenceError::invalid("evidence must carry every nullable field explicitly, possibly null")};
    }
  }
  auto evidence = json::from_value<Evidence>(*tree);
  if (!evidence.ok()) return Err{EvidenceError::invalid("evidence fields do not match the contract")};
  KAVRIN_TRY(evidence->check_bounds());
  return std::move(evidence).value();
}

Result<Evidence, json::Error> Evidence::deserialize(json::TextReader& reader) {
  Evidence out;
  KAVRIN_TRY(json::read_text(reader, out));
  return out;
}

Result<Evidence, json::Error> Evidence::deserialize(std::string_view json_text) {
  return json::from_text<Evidence>(json_text);
}

}  // namespace kavrin::evidence
