// Starting an analysis run against the remote analysis service: the run's
// engine, its workers and the lease worker that renews the run's lease,
// relays the workers' events and closes the run at its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/admission_grouper.h"
#include "analysis/remote_engine.h"
#include "analysis/run_pool.h"
#include "analysis/worker_event.h"
#include "grouper/grouper_pack.h"
#include "grouper/grouper_tables.h"
#include "platform/result.h"
#include "records/record.h"
#include "service/saved_run.h"

namespace kavrin::analysis {

// The lease renewal interval of every product run.
inline constexpr std::uint32_t kLeaseRenewalSeconds = 1800;

// A started service run: the handle the caller follows (its events come
// from the lease worker, whose Finished is the last one) and the engine,
// which the window keeps to ask whether every pass has settled.
struct ServiceRunStart {
  RunHandle run;
  std::shared_ptr<const RemoteEngine> engine;
};

// Opens the run's engine from `prepared` (taken over) and starts the
// workers and the lease worker. On failure the text of the failure, and no
// thread was started. `continues_saved_run`: the run continues a saved one.
Result<ServiceRunStart, std::string> start_analysis_run(service::PreparedRun prepared,
                                                        std::vector<records::Record> admissions,
                                                        std::uint32_t requested,
                                                        std::shared_ptr<const AdmissionGrouper> grouper,
                                                        std::shared_ptr<const grouper::CodeTable> codes,
                                                        std::shared_ptr<RepaintHandle> repaint,
                                                        bool continues_saved_run);

// The same over loaded DRG tables.
Result<ServiceRunStart, std::string> start_analysis_run(service::PreparedRun prepared,
                                                        std::vector<records::Record> admissions,
                                                        std::uint32_t requested,
                                                        std::shared_ptr<const grouper::GrouperTables> tables,
                                                        std::shared_ptr<const grouper::CodeTable> codes,
                                                        std::shared_ptr<RepaintHandle> repaint,
                                                        bool continues_saved_run);

}  // namespace kavrin::analysis
