/*
 * Defines the JSON entry points of the catalogue records by forwarding to the json codecs. The
 * from_value readers pass on the codec's result, while the deserialize readers fill a default
 * value from the text and return it only on success. A macro writes both for the types that read
 * as themselves; SourceRef has its own pair because its readers return a whole vector.
 */
#include "equipment/catalog_members.h"

#include "equipment/catalog_bundle.h"

namespace kavrin::equipment {

#define KAVRIN_CATALOG_READERS_DEFINED(T)                                                   \
  Result<T, json::Error> T::from_value(const json::Value& v) { return json::from_value<T>(v); } \
  Result<T, json::Error> T::deserialize(json::TextReader& r) {                              \
    T out{};                                                                                \
    KAVRIN_TRY(json::read_text(r, out));                                                    \
    return out;                                                                             \
  }

KAVRIN_CATALOG_READERS_DEFINED(CatalogRow)
KAVRIN_CATALOG_READERS_DEFINED(SourceDocument)
KAVRIN_CATALOG_READERS_DEFINED(ListCatalog)
KAVRIN_CATALOG_READERS_DEFINED(PayerMapping)
KAVRIN_CATALOG_READERS_DEFINED(CatalogBundle)
KAVRIN_CATALOG_READERS_DEFINED(CatalogPin)
KAVRIN_CATALOG_READERS_DEFINED(EquipmentRef)

#undef KAVRIN_CATALOG_READERS_DEFINED

Result<std::vector<SourceRef>, json::Error> SourceRef::from_value(const json::Value& v) {
  return json::from_value<std::vector<SourceRef>>(v);
}

Result<std::vector<SourceRef>, json::Error> SourceRef::deserialize(json::TextReader& r) {
  std::vector<SourceRef> out;
  // A failure returns here, so elements read before the bad one are dropped.
  KAVRIN_TRY(json::read_text(r, out));
  return out;
}

}  // namespace kavrin::equipment
