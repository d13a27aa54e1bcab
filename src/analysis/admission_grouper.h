// The grouper as a run sees it: the baseline grouping of an admission as
// coded (a GroupOutcome) and, through checks::Regrouper, the regrouping of
// proposals. A run groups through the loaded DRG tables; tests pass a fake
// with fixed answers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "checks/regrouper.h"
#include "grouper/group.h"
#include "grouper/grouper_tables.h"
#include "platform/result.h"
#include "records/record.h"

namespace kavrin::analysis {

// Thread-safe: shared by every worker of a run.
class AdmissionGrouper : public checks::Regrouper {
 public:
  // The grouping of `record` as it stands; an error carries the grouper's
  // message.
  virtual Result<grouper::GroupOutcome, std::string> group_outcome(const records::Record& record) const = 0;

  // The same grouping as the checks read it.
  Result<checks::Regrouping, std::string> group(const records::Record& record) const final;
};

// The DRG grouper over loaded tables, which it shares.
class TablesGrouper final : public AdmissionGrouper {
 public:
  explicit TablesGrouper(std::shared_ptr<const grouper::GrouperTables> tables) : tables_(std::move(tables)) {}
  Result<grouper::GroupOutcome, std::string> group_outcome(const records::Record& record) const override;
  std::optional<std::string> secondary_code_refusal(const records::Record& record,
                                                    std::string_view code) const override;

 private:
  std::shared_ptr<const grouper::GrouperTables> tables_;
};

}  // namespace kavrin::analysis
