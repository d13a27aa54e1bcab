/*
 * Starts a run for the tests in two steps: it prepares the reserved run from its journal, then
 * hands the result to the start on 30 workers. Both steps use valid_grouping() and the same code
 * table, so preparation and workers group alike.
 */
#include "service_run_testutil.h"

#include <memory>
#include <utility>
#include <vector>

#include "journal/evidence_store_testutil.h"
#include "service/analysis_preparation.h"
#include "service/user_message.h"

namespace kavrin::analysis::testing {

Result<ServiceRunStart, std::string> start_test_run(service::ServiceClient client,
                                                    const std::filesystem::path& journal_dir,
                                                    std::string_view creation_key,
                                                    std::span<const records::Record> records,
                                                    bool continues_saved_run,
                                                    const internal::LeaseStarter& start_lease, PassWaits waits) {
  const auto codes = std::make_shared<const grouper::CodeTable>(journal::testing::ladder_codes());
  auto prepared = service::prepare_run_analysis(std::move(client), journal_dir, creation_key, records,
                                                journal::testing::valid_grouping(), *codes);
  // The prefix tells a failed preparation from a failed start, whose error is returned unchanged.
  if (!prepared) return err("prepare: " + service::service_error_text(prepared.error()));
  // The span only borrows the caller's records, so the run is given a vector of its own.
  return internal::start_analysis_run_with(std::move(prepared).value(),
                                           std::vector<records::Record>(records.begin(), records.end()), 30,
                                           std::make_shared<FunctionGrouper>(journal::testing::valid_grouping()),
                                           codes, nullptr, continues_saved_run, start_lease, std::move(waits));
}

}  // namespace kavrin::analysis::testing
