// Fixtures of the service-run tests: the workers' grouper that answers like
// the grouping the service tests prepare evidence with, and a run start
// over a reserved run of the fake.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "analysis/admission_grouper.h"
#include "analysis/internal/service_run_start.h"
#include "analysis/service_run.h"
#include "journal/case_evidence.h"
#include "records/record.h"
#include "service/service_client.h"

namespace kavrin::analysis::testing {

// Groups every admission with the function it is given.
class FunctionGrouper final : public AdmissionGrouper {
 public:
  explicit FunctionGrouper(journal::GroupRecordFn group) : group_(std::move(group)) {}
  Result<grouper::GroupOutcome, std::string> group_outcome(const records::Record& record) const override {
    return group_(record);
  }

 private:
  journal::GroupRecordFn group_;
};

// prepare_run_analysis of the reserved run `creation_key` for `records`
// (grouped as the service tests group them), then the run start on 30
// workers with `waits` for its pass-job waits; the failure's text when
// either fails.
Result<ServiceRunStart, std::string> start_test_run(
    service::ServiceClient client, const std::filesystem::path& journal_dir, std::string_view creation_key,
    std::span<const records::Record> records, bool continues_saved_run,
    const internal::LeaseStarter& start_lease = internal::start_lease_thread, PassWaits waits = {});

}  // namespace kavrin::analysis::testing
