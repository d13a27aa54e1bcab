// The JSON codecs of this library's records, compiled once for all their
// users (the records' headers declare them extern).
#include "equipment/catalog_bundle.h"
#include "equipment/catalog_members.h"

template struct kavrin::json::Codec<kavrin::equipment::CatalogBundle>;
template struct kavrin::json::Codec<kavrin::equipment::CatalogPin>;
template struct kavrin::json::Codec<kavrin::equipment::EquipmentRef>;
template struct kavrin::json::Codec<kavrin::equipment::CatalogRow>;
template struct kavrin::json::Codec<kavrin::equipment::SourceDocument>;
template struct kavrin::json::Codec<kavrin::equipment::ListCatalog>;
template struct kavrin::json::Codec<kavrin::equipment::PayerMapping>;
template struct kavrin::json::Codec<kavrin::equipment::SourceRef>;
