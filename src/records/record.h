// The admission record: one in-patient admission as the claim tables describe
// it. Its compact JSON text is the input of the admission digest, so the key
// order below, the omissions (`claim_evidence` when none, `treatment_checks`
// when empty) and the number forms must never vary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "records/claim_evidence.h"
#include "records/coded_rows.h"
#include "records/treatment_check.h"

namespace kavrin::records {

struct Record {
  std::string an;
  std::optional<std::string> hn;
  std::optional<std::int32_t> age;
  std::optional<std::int64_t> age_days;
  std::optional<std::string> sex;
  std::int32_t los = 0;
  std::optional<std::string> admit;
  std::optional<std::string> discharge;
  std::optional<std::string> time_adm;
  std::optional<std::string> time_dsc;
  std::optional<std::string> disch_status;
  std::optional<std::string> disch_type;
  // A non-finite weight is written as null and so reads back as none.
  std::optional<double> adm_w;
  std::optional<std::int64_t> leaveday;
  std::optional<std::string> hcode;
  std::optional<std::string> changwat;
  std::optional<std::string> amphur;
  std::optional<std::string> inscl;
  std::optional<std::string> ward;
  std::optional<std::string> svctype;
  std::vector<Diagnosis> diagnoses;
  std::vector<Procedure> procedures;
  std::vector<Drug> drugs;
  std::vector<Charge> charges;
  std::vector<Service> services;
  std::optional<ClaimEvidence> claim_evidence;
  std::vector<SavedTreatmentCheck> treatment_checks;

  friend bool operator==(const Record&, const Record&) = default;
  // A deep copy; every field owns its data.
  Record clone() const { return *this; }

  static constexpr std::string_view kJsonName = "Record";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("an", &Record::an),
                      field("hn", &Record::hn),
                      field("age", &Record::age),
                      field("age_days", &Record::age_days),
                      field("sex", &Record::sex),
                      field("los", &Record::los),
                      field("admit", &Record::admit),
                      field("discharge", &Record::discharge),
                      field("time_adm", &Record::time_adm),
                      field("time_dsc", &Record::time_dsc),
                      field("disch_status", &Record::disch_status),
                      field("disch_type", &Record::disch_type),
                      field("adm_w", &Record::adm_w),
                      field("leaveday", &Record::leaveday),
                      field("hcode", &Record::hcode),
                      field("changwat", &Record::changwat),
                      field("amphur", &Record::amphur),
                      field("inscl", &Record::inscl),
                      field("ward", &Record::ward),
                      field("svctype", &Record::svctype),
                      field("diagnoses", &Record::diagnoses),
                      field("procedures", &Record::procedures),
                      field("drugs", &Record::drugs),
                      field("charges", &Record::charges),
                      field("services", &Record::services),
                      field("claim_evidence", &Record::claim_evidence, json::kDefault | json::kSkipIfNone),
                      field("treatment_checks", &Record::treatment_checks, json::kDefault | json::kSkipIfEmpty)};
  }
};

}  // namespace kavrin::records

// Each record's codec is compiled once, in records/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::records::Record>;
