// The conversion of a Thai DRG table folder into pack sections.
//
// The folder is laid out like the shared Thai DRG 6.3 folder: source/ (the
// four dBase tables c63i10, c63proc, c63drg, c63ccex; dagger-asterisk.csv;
// an ICD-10 description list, c63i10vx.dbf or icd-10-*.csv), derived/ (one
// CSV per rule table, plus dc_surg, dc_surg_f and dc_age in readable form)
// and optionally f1/dcl.csv (the DC complication levels).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "grouper/pack_writer.h"

namespace kavrin::packgen {

// A conversion or consistency failure; packgen reports it and writes nothing.
struct PackgenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads, converts and checks every table of `folder` and returns the
// section stream, with `tables_label` as the "pack:tables" section (none
// when empty). Throws PackgenError.
std::vector<std::uint8_t> build_section_stream(const std::string& folder, std::string_view tables_label);

}  // namespace kavrin::packgen
