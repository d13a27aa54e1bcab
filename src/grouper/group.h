// Grouping one admission: validation with its Thai warnings and error DRGs,
// the dagger/asterisk swap, the crosswalk partner hint, the DC assignment,
// the complication level, the DRG row and the adjusted relative weight.
//
// group() and group_record() are pure computations on read-only tables: any
// number of threads may call them at once on the same GrouperTables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grouper/group_input.h"
#include "grouper/grouper_tables.h"
#include "json/codec.h"
#include "platform/result.h"
#include "records/record.h"

namespace kavrin::grouper {

// The grouper's own result of one grouping. Every field is always set.
struct GroupResult {
  std::string drg;       // error DRG for an ungroupable case; empty when no DRG row
  std::string drg_name;  // empty unless valid
  std::string mdc;       // empty unless valid
  std::vector<std::string> errors;    // empty when valid, else one text
  std::vector<std::string> warnings;  // Thai texts in bit order
  double rw = 0, rw0d = 0, adjrw = 0, wtlos = 0;
  std::int64_t ot = 0;
  std::int64_t pcl = 0;  // the DRG level digit
  std::int64_t los = 0;
  std::int64_t error_code = 0;  // 1 to 10; 0 when valid
  std::uint64_t warning_mask = 0;
  bool valid = false;
};

// What group_record hands back to the rest of the system.
struct GroupOutcome {
  std::string drg;
  std::string drg_name;
  std::string mdc;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  double rw = 0;
  double adjrw = 0;
  std::int32_t pcl = 0;
  std::int32_t los = 0;
  bool valid = false;

  friend bool operator==(const GroupOutcome&, const GroupOutcome&) = default;

  static constexpr std::string_view kJsonName = "GroupOutcome";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("drg", &GroupOutcome::drg),
                      field("drg_name", &GroupOutcome::drg_name),
                      field("mdc", &GroupOutcome::mdc),
                      field("errors", &GroupOutcome::errors),
                      field("warnings", &GroupOutcome::warnings),
                      field("rw", &GroupOutcome::rw),
                      field("adjrw", &GroupOutcome::adjrw),
                      field("pcl", &GroupOutcome::pcl),
                      field("los", &GroupOutcome::los),
                      field("valid", &GroupOutcome::valid)};
  }
};

// The warning bits, in bit order.
enum WarningBit : std::uint64_t {
  kWarnSecondaryInvalid = 0x1,
  kWarnSecondaryAge = 0x2,
  kWarnSecondarySex = 0x4,
  kWarnProcedureInvalid = 0x8,
  kWarnProcedureSex = 0x10,
  kWarnSexMissing = 0x20,
  kWarnDischargeType = 0x40,
  kWarnAdmitDate = 0x80,
  kWarnDischargeDate = 0x100,
};

// The Thai text of one warning bit; empty for a bit that is none of them.
std::string_view warning_text(std::uint64_t bit);

// The steps grouping took, for explaining a result.
struct GroupTrace {
  std::string principal;          // after the dagger/asterisk swap
  bool swapped = false;           // the dagger/asterisk swap applied
  std::string hint_mdc, hint_pdc;  // the crosswalk partner hint, when any
  bool has_hint = false;
  bool used_fallback = false;  // the crosswalk fallback gave the DC
  const char* decided_by = "";  // the rule that gave the DC
  std::string dc;
  std::int64_t base_level = 0;
  std::int64_t pcl = 0;  // the complication level before the DRG level digit
  // The case passed validation and the DC assignment ran (it may still
  // have found no DC).
  bool assigned = false;
};

// Groups one case. Never fails: a case that cannot be grouped yields an
// error result with `valid` false. `trace`, when given, receives the steps.
GroupResult group(GroupCase c, const GrouperTables& tables, GroupTrace* trace = nullptr);

// The GroupCase of a record: copies, with the procedure codes through
// normalize_code and the diagnosis codes unchanged.
GroupCase make_group_case(const records::Record& record);

// The outcome the rest of the system reads.
GroupOutcome to_outcome(const GroupResult& result);

// The warning bit that grouping `record` gives `code` (stripped as the
// grouper strips codes) when it is one of the record's secondary diagnoses:
// kWarnSecondaryInvalid when the code is not in the tables (an external
// cause excepted) or is the principal diagnosis, kWarnSecondarySex or
// kWarnSecondaryAge when its row refuses the patient; 0 when grouping
// warns of nothing about it. A code it warns of is left out of the
// grouping: it changes no DRG.
std::uint64_t secondary_code_warning(const GrouperTables& tables, const records::Record& record,
                                    std::string_view code);

// The single grouping entry of the system. The error alternative is never
// produced here (every failure of the case is reported in the outcome); it
// exists for callers that group through other means. An admission whose
// dates cannot be real (admission_dates.h, against run_day()) is not
// grouped: its outcome is not valid, has no DRG and holds the date's fault
// as its one error.
Result<GroupOutcome, std::string> group_record(const GrouperTables& tables,
                                               const records::Record& record);

// group_record into `out`, every field of it overwritten; gives what the
// form above gives. A caller grouping one record after another into the
// same outcome reuses the room of its texts and lists, so that a grouping
// allocates nothing for them once the longest were seen.
void group_record(const GrouperTables& tables, const records::Record& record, GroupOutcome& out);

}  // namespace kavrin::grouper
