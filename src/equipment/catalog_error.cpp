/*
 * Turns a CatalogError into diagnostic text; the two kinds that carry text share one branch, while
 * the others return a fixed name.
 */
#include "equipment/catalog_error.h"

#include "json/writer.h"

namespace kavrin::equipment {

std::string CatalogError::diagnostic() const {
  switch (kind) {
    case Kind::TooLarge: return "TooLarge";
    case Kind::UnsupportedSchema: return "UnsupportedSchema";
    case Kind::DigestMismatch: return "DigestMismatch";
    case Kind::Invalid:
    case Kind::UnsupportedOperation: {
      std::string out = kind == Kind::Invalid ? "Invalid(" : "UnsupportedOperation(";
      json::append_escaped(out, text);
      out += ')';
      return out;
    }
  }
  // Reached only when kind holds a value outside the enumerators.
  return "Invalid";
}

}  // namespace kavrin::equipment
