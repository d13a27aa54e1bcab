// The one error of the equipment catalogue library: validation, the canonical
// form, sealing, verification and the TSV sources all report through it.
#pragma once

#include <string>
#include <string_view>

namespace kavrin::equipment {

struct CatalogError {
  enum class Kind {
    TooLarge,              // the canonical form exceeds kMaxCanonicalBytes
    Invalid,               // `text` holds the fixed English message of the broken rule
    UnsupportedSchema,     // the schema is not "equipment-catalog-v1"
    UnsupportedOperation,  // `text` holds the operation name that is not supported
    DigestMismatch,        // a pin's digest differs from its bundle's canonical digest
  };

  Kind kind = Kind::Invalid;
  std::string text;

  static CatalogError too_large() { return {Kind::TooLarge, {}}; }
  static CatalogError invalid(std::string_view message) { return {Kind::Invalid, std::string(message)}; }
  static CatalogError unsupported_schema() { return {Kind::UnsupportedSchema, {}}; }
  static CatalogError unsupported_operation(std::string_view name) {
    return {Kind::UnsupportedOperation, std::string(name)};
  }
  static CatalogError digest_mismatch() { return {Kind::DigestMismatch, {}}; }

  // The diagnostic form: the variant name, and for Invalid and
  // UnsupportedOperation the carried text as a quoted, escaped string in
  // parentheses: Invalid("rows must be a non-empty bounded list").
  std::string diagnostic() const;

  friend bool operator==(const CatalogError&, const CatalogError&) = default;
};

}  // namespace kavrin::equipment
