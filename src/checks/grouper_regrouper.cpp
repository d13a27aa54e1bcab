#include "checks/grouper_regrouper.h"

namespace kavrin::checks {

Regrouping regrouping_of(const grouper::GroupOutcome& outcome) {
  return Regrouping{outcome.drg, outcome.errors, outcome.rw, outcome.adjrw, outcome.valid};
}

std::optional<std::string> secondary_code_refusal(const grouper::GrouperTables& tables,
                                                  const records::Record& record, std::string_view code) {
  const std::uint64_t warning = grouper::secondary_code_warning(tables, record, code);
  if (warning == 0) return std::nullopt;
  return std::string(grouper::warning_text(warning));
}

std::optional<std::string> GrouperRegrouper::secondary_code_refusal(const records::Record& record,
                                                                    std::string_view code) const {
  return checks::secondary_code_refusal(tables_, record, code);
}

Result<Regrouping, std::string> GrouperRegrouper::group(const records::Record& record) const {
  // The variants of a claim are regrouped one after another and only the
  // fields the checks read are kept: one outcome per thread, overwritten by
  // each grouping, spares the allocation of its texts. (Grouping into an
  // outcome reports every failure of the case in the outcome, as the form
  // that returns one does.)
  thread_local grouper::GroupOutcome outcome;
  grouper::group_record(tables_, record, outcome);
  return regrouping_of(outcome);
}

}  // namespace kavrin::checks
