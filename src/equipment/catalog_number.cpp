#include "equipment/catalog_number.h"

#include "json/number_format.h"

namespace kavrin::equipment {

void append_catalog_f64(std::string& out, double v) {
  if (v == 0.0) {
    out += "0.0";
    return;
  }
  json::append_f64(out, v);
}

void CatalogF64Codec::write(json::Writer& w, double v) {
  // The writer's own float layout, with either zero as +0 (append_catalog_f64).
  w.f64(v == 0.0 ? 0.0 : v);
}

}  // namespace kavrin::equipment
