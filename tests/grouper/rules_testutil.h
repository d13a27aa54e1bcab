// Synthetic grouper tables and cases for the special-rule tests: rows are
// added one by one, then finish() builds the compact keyed tables.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grouper/group_context.h"
#include "grouper/grouper_tables.h"

namespace kavrin::grouper::testing {

struct SurgRow {
  std::string mdc, pdc, proc, dc;
  std::int64_t digit = 0;
  bool female = false;  // in dc_surg_f instead of dc_surg
};

class SynthTables {
 public:
  // An ICD-10 row (both maps, as the loader keeps them in step).
  SynthTables& icd(std::string code, std::string mdc, std::string pdc, std::string dclmain = "",
                   std::string trauma = "");
  // A procedure row with drguse 1 unless given.
  SynthTables& proc(ProcRow row);
  SynthTables& surg(SurgRow row);
  SynthTables& weight(std::string dc, std::string code, std::int64_t w);
  SynthTables& levels(std::string dc, std::vector<std::int64_t> digits);

  // Builds pools and keyed tables; the result stays valid as long as this.
  const GrouperTables& finish();
  GrouperTables& raw() { return t_; }

 private:
  GrouperTables t_;
  std::vector<SurgRow> surg_;
  struct Weight {
    std::string dc, code;
    std::int64_t w;
  };
  std::vector<Weight> weights_;
};

// A procedure row: code, procgr, drguse, mmdc, the rest defaulted.
ProcRow proc_row(std::string code, std::int64_t procgr, std::string mmdc = "",
                 std::int64_t drguse = 1);

// A case and its context, built by hand (no validation, no pairs).
struct CaseSpec {
  std::string principal{};
  std::vector<std::string> sdx{};
  std::vector<std::string> procedures{};
  std::optional<std::int64_t> age_years = 40;
  std::optional<std::int64_t> age_days{};
  std::int64_t los = 3;
  bool female = false;
  std::optional<std::string> disch_type{};
};

struct BuiltCase {
  std::unique_ptr<GroupCase> gcase;
  std::unique_ptr<GroupContext> ctx;
};
BuiltCase build_case(const CaseSpec& spec);

}  // namespace kavrin::grouper::testing
