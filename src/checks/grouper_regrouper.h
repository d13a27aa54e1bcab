// The DRG grouper behind the Regrouper interface of the local checks.
#pragma once

#include "checks/regrouper.h"
#include "grouper/group.h"
#include "grouper/grouper_tables.h"

namespace kavrin::checks {

// The fields of an outcome that the checks read.
Regrouping regrouping_of(const grouper::GroupOutcome& outcome);

// Regrouper::secondary_code_refusal over loaded tables: the Thai warning
// text of grouper::secondary_code_warning, none when it gives none.
std::optional<std::string> secondary_code_refusal(const grouper::GrouperTables& tables,
                                                  const records::Record& record, std::string_view code);

// Thread-safe: the tables are only read. `tables` must outlive the object.
class GrouperRegrouper final : public Regrouper {
 public:
  explicit GrouperRegrouper(const grouper::GrouperTables& tables) : tables_(tables) {}
  Result<Regrouping, std::string> group(const records::Record& record) const override;
  std::optional<std::string> secondary_code_refusal(const records::Record& record,
                                                    std::string_view code) const override;

 private:
  const grouper::GrouperTables& tables_;
};

}  // namespace kavrin::checks
