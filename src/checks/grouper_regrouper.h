// The DRG grouper behind the Regrouper interface of the local checks.
#pragma once

#include "checks/regrouper.h"
#include "grouper/group.h"
#include "grouper/grouper_tables.h"

namespace kavrin::checks {

// The fields of an outcome that the checks read.
Regrouping regrouping_of(const grouper::GroupOutcome& outcome);

// Thread-safe: the tables are only read. `tables` must outlive the object.
class GrouperRegrouper final : public Regrouper {
 public:
  explicit GrouperRegrouper(const grouper::GrouperTables& tables) : tables_(tables) {}
  Result<Regrouping, std::string> group(const records::Record& record) const override;

 private:
  const grouper::GrouperTables& tables_;
};

}  // namespace kavrin::checks
