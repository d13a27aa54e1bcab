// Small synthetic grouper tables built in memory for the grouping tests,
// and case builders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "grouper/group_input.h"
#include "grouper/grouper_tables.h"

namespace kavrin::grouper::testing {

// Builds GrouperTables row by row; finish() derives the DC level lists and
// the compact complication weights.
class TablesBuilder {
 public:
  // An ICD-10 row; accpdx "Y", ages 0..124, cc 0 unless changed through the
  // returned row.
  Icd10Row& icd(const std::string& code, const std::string& mdc, const std::string& pdc);
  // The female-view row of a code given with icd() (a second row of MDC 13).
  Icd10Row& female_icd(const std::string& code, const std::string& mdc, const std::string& pdc);
  ProcRow& proc(const std::string& code, std::int64_t procgr = 0, std::int64_t drguse = 1);
  DrgRow& drg(const std::string& drg, double rw0d, double rw, double wtlos, std::int64_t ot,
              double mdf = 1.0);
  void medical(const std::string& pdx, const std::string& dc, std::int64_t digit = 0);
  // The complication weight of `code` (a code or dclmain class) in `dc`.
  void weight(const std::string& dc, const std::string& code, std::int32_t w);
  // A dc_surg row (dc_surg_f when `female`).
  void surg(const std::string& mdc, const std::string& pdc, const std::string& proc,
            const std::string& dc, std::int32_t digit = 0, bool female = false);
  // A dc_age row; the age radix is set to one more than the largest age.
  void age_dc(const std::string& code, std::int64_t age, const std::string& sex,
              const std::string& dc, std::int32_t digit = 0);
  // Marks (first, second) as an excluded pair.
  void exclude(const std::string& first, const std::string& second);
  GrouperTables& tables() { return t_; }
  GrouperTables finish();

 private:
  GrouperTables t_;
  std::vector<std::tuple<std::string, std::string, std::int32_t>> weights_;
  std::vector<std::pair<std::string, std::string>> excluded_;
  TextMap<Icd10Row> female_;
  struct Surg {
    std::string mdc, pdc, proc, dc;
    std::int32_t digit;
    bool female;
  };
  std::vector<Surg> surg_;
  struct AgeDc {
    std::string code;
    std::int64_t age;
    std::string sex, dc;
    std::int32_t digit;
  };
  std::vector<AgeDc> age_dc_;
};

// A case of a man aged 40, admitted 2026-07-01 and discharged 2026-07-03
// (los 3), discharge type "1", with principal diagnosis `pdx`.
GroupCase adult_case(const std::string& pdx, std::vector<std::string> sdx = {},
                     std::vector<std::string> procedures = {});

}  // namespace kavrin::grouper::testing
