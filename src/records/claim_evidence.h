// What the hospital put on the claim for one admission: every IOP and DRU row
// of the admission, almost cell for cell, and whether each of the two tables
// as a whole could be attributed to admissions. Every field has a default, so
// no key is ever reported missing and a short array is always accepted.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "records/finite_float.h"

namespace kavrin::records {

struct ClaimProcedure {
  std::string code;
  std::string date_in;
  std::string time_in;
  std::string date_out;
  std::string time_out;
  bool recognized = false;
  // Left out when empty, so a cleared physician writes the same text as one
  // that was never filled (the admission digest relies on this).
  std::string physician;

  friend bool operator==(const ClaimProcedure&, const ClaimProcedure&) = default;

  static constexpr std::string_view kJsonName = "ClaimProcedure";
  static constexpr auto json_fields() {
    using json::field;
    using json::kDefault;
    return std::tuple{field("code", &ClaimProcedure::code, kDefault),
                      field("date_in", &ClaimProcedure::date_in, kDefault),
                      field("time_in", &ClaimProcedure::time_in, kDefault),
                      field("date_out", &ClaimProcedure::date_out, kDefault),
                      field("time_out", &ClaimProcedure::time_out, kDefault),
                      field("recognized", &ClaimProcedure::recognized, kDefault),
                      field("physician", &ClaimProcedure::physician, kDefault | json::kSkipIfEmpty)};
  }
};

struct ClaimDrug {
  std::string code;
  std::string standard_code;
  std::string name;
  double amount = 0.0;
  std::string date;
  std::string unit;
  std::string unit_pack;
  std::string sig_code;
  std::string sig_text;
  std::string use_status;

  friend bool operator==(const ClaimDrug&, const ClaimDrug&) = default;

  static constexpr std::string_view kJsonName = "ClaimDrug";
  static constexpr auto json_fields() {
    using json::field;
    using json::kDefault;
    return std::tuple{field("code", &ClaimDrug::code, kDefault),
                      field("standard_code", &ClaimDrug::standard_code, kDefault),
                      field("name", &ClaimDrug::name, kDefault),
                      field<FiniteF64>("amount", &ClaimDrug::amount, kDefault),
                      field("date", &ClaimDrug::date, kDefault),
                      field("unit", &ClaimDrug::unit, kDefault),
                      field("unit_pack", &ClaimDrug::unit_pack, kDefault),
                      field("sig_code", &ClaimDrug::sig_code, kDefault),
                      field("sig_text", &ClaimDrug::sig_text, kDefault),
                      field("use_status", &ClaimDrug::use_status, kDefault)};
  }
};

struct ClaimEvidence {
  bool iop_complete = false;
  bool dru_complete = false;
  std::vector<ClaimProcedure> procedures;
  std::vector<ClaimDrug> drugs;

  friend bool operator==(const ClaimEvidence&, const ClaimEvidence&) = default;
  ClaimEvidence clone() const { return *this; }

  static constexpr std::string_view kJsonName = "ClaimEvidence";
  static constexpr auto json_fields() {
    using json::field;
    using json::kDefault;
    return std::tuple{field("iop_complete", &ClaimEvidence::iop_complete, kDefault),
                      field("dru_complete", &ClaimEvidence::dru_complete, kDefault),
                      field("procedures", &ClaimEvidence::procedures, kDefault),
                      field("drugs", &ClaimEvidence::drugs, kDefault)};
  }
};

}  // namespace kavrin::records

// Each record's codec is compiled once, in records/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::records::ClaimProcedure>;
extern template struct kavrin::json::Codec<kavrin::records::ClaimDrug>;
extern template struct kavrin::json::Codec<kavrin::records::ClaimEvidence>;
