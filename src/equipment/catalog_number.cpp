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
  std::string text;
  append_catalog_f64(text, v);
  w.raw(text);
}

}  // namespace kavrin::equipment
