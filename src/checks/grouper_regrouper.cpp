#include "checks/grouper_regrouper.h"

namespace kavrin::checks {

Regrouping regrouping_of(const grouper::GroupOutcome& outcome) {
  return Regrouping{outcome.drg, outcome.errors, outcome.rw, outcome.adjrw, outcome.valid};
}

Result<Regrouping, std::string> GrouperRegrouper::group(const records::Record& record) const {
  Result<grouper::GroupOutcome, std::string> outcome = grouper::group_record(tables_, record);
  if (!outcome.ok()) return Err{std::move(outcome).error()};
  return regrouping_of(*outcome);
}

}  // namespace kavrin::checks
