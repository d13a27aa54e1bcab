// The codec of the required floats of the case records (amounts, RW and AdjRW
// values, deltas).
//
// Contract: a record that is written can always be read back. A required
// float has no "none", so a non-finite value would be written as null and the
// reader would then refuse it, taking the whole saved session or audit file
// down with it. The writers therefore put the stand-in 0.0 in place of NaN and
// the infinities, the same value that ingest gives a cell whose number is not
// finite. Optional floats (`adm_w`) keep the plain rule: null, read back as
// none. Reading is the plain float rule.
#pragma once

#include "json/codec.h"

namespace kavrin::records {

// The value written for `v`: v itself when finite, else 0.0.
double finite_or_zero(double v);

struct FiniteF64 {
  static Result<void, json::Error> read_text(json::TextReader& r, double& out) {
    return json::Codec<double>::read_text(r, out);
  }
  static Result<void, json::Error> read_value(const json::Value& v, double& out) {
    return json::Codec<double>::read_value(v, out);
  }
  static void write(json::Writer& w, double v) { w.f64(finite_or_zero(v)); }
  static json::Value to_value(double v) { return json::Value::f64(finite_or_zero(v)); }
};

}  // namespace kavrin::records
