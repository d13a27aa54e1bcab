// The number layout of the catalogue's JSON (the pin file, the cache files and
// the canonical form that is digested). It is the system's float layout with
// one difference: zero of either sign is written 0.0, so that +0 and -0, which
// compare equal as prices, can never give two digests for one catalogue.
#pragma once

#include <optional>
#include <string>

#include "json/codec.h"

namespace kavrin::equipment {

// Shortest round-trip digits; positional for decimal exponents -5..15 with a
// ".0" on integral values (1500.0), else d.ddde±D (1e+16, 1.5e-6); 0.0 for
// either zero; null when not finite.
void append_catalog_f64(std::string& out, double v);

// Field codecs: read any JSON number (an integer becomes the nearest double),
// write with append_catalog_f64.
struct CatalogF64Codec {
  static Result<void, json::Error> read_text(json::TextReader& r, double& out) {
    return json::Codec<double>::read_text(r, out);
  }
  static Result<void, json::Error> read_value(const json::Value& v, double& out) {
    return json::Codec<double>::read_value(v, out);
  }
  static void write(json::Writer& w, double v);
  static json::Value to_value(double v) { return json::Value::f64(v == 0.0 ? 0.0 : v); }
};

struct OptionalCatalogF64Codec {
  static Result<void, json::Error> read_text(json::TextReader& r, std::optional<double>& out) {
    return json::Codec<std::optional<double>>::read_text(r, out);
  }
  static Result<void, json::Error> read_value(const json::Value& v, std::optional<double>& out) {
    return json::Codec<std::optional<double>>::read_value(v, out);
  }
  static void write(json::Writer& w, const std::optional<double>& v) {
    if (v) {
      CatalogF64Codec::write(w, *v);
    } else {
      w.null();
    }
  }
  static json::Value to_value(const std::optional<double>& v) {
    return v ? CatalogF64Codec::to_value(*v) : json::Value();
  }
};

}  // namespace kavrin::equipment
