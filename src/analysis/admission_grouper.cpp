/*
 * Every grouping goes through the virtual group_outcome; group only converts that outcome for the
 * checks, so both views of a record rest on one result.
 */
#include "analysis/admission_grouper.h"

#include "checks/grouper_regrouper.h"

namespace kavrin::analysis {

Result<checks::Regrouping, std::string> AdmissionGrouper::group(const records::Record& record) const {
  Result<grouper::GroupOutcome, std::string> outcome = group_outcome(record);
  if (!outcome) return Err{std::move(outcome).error()};
  return checks::regrouping_of(*outcome);
}

Result<grouper::GroupOutcome, std::string> TablesGrouper::group_outcome(const records::Record& record) const {
  return grouper::group_record(*tables_, record);
}

std::optional<std::string> TablesGrouper::secondary_code_refusal(const records::Record& record,
                                                                 std::string_view code) const {
  // Uses the same tables_ as group_outcome, so refusals and groupings rest on the same data.
  return checks::secondary_code_refusal(*tables_, record, code);
}

}  // namespace kavrin::analysis
