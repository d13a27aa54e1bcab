// The steps of a service run start after its engine is open, apart so that
// tests can run them over any engine and look at, or fail, the start of
// the lease worker thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/admission_grouper.h"
#include "analysis/analysis_engine.h"
#include "analysis/lease_worker.h"
#include "analysis/run_pool.h"
#include "analysis/service_run.h"
#include "analysis/worker_event.h"
#include "analysis/worker_loop.h"
#include "grouper/grouper_pack.h"
#include "journal/run_journal.h"
#include "platform/result.h"
#include "records/record.h"
#include "service/saved_run.h"
#include "service/service_client.h"

namespace kavrin::analysis::internal {

// Starts the lease worker's thread over its context; throws when the thread
// cannot be started. Tests read the context, or fail on purpose.
using LeaseStarter = std::function<std::thread(std::shared_ptr<LeaseWorkerContext>)>;

// The ordinary starter: a plain thread running lease_worker.
std::thread start_lease_thread(std::shared_ptr<LeaseWorkerContext> context);

// What the lease worker of a run is given besides its channels.
struct LeaseSetup {
  service::ServiceClient client;
  journal::RunJournal run;
  std::chrono::nanoseconds renewal_interval;
  // Makes the run-finished check over the started workers' result slots.
  std::function<WorkFinished(std::shared_ptr<ResultSlots>)> work_finished;
};

// The text sent as the run's status line when the lease worker's thread
// cannot be started.
std::string lease_start_failure_text(std::string_view reason);

// Spawns the workers over `engine`, puts a second channel between them and
// the caller and starts the lease worker on it. When not even one worker
// starts, the spawner's failure text (nothing runs). When the lease
// worker's thread cannot be started, the run is cancelled, the failure is
// its status line, and the lease worker's loop runs on the calling thread
// until the workers have ended: it neither renews nor closes a cancelled
// run, and sends the one Finished last.
Result<RunHandle, std::string> start_leased_workers(std::vector<records::Record> admissions, std::uint32_t requested,
                                                    std::shared_ptr<const AdmissionGrouper> grouper,
                                                    std::shared_ptr<const grouper::CodeTable> codes,
                                                    std::shared_ptr<const AnalysisEngine> engine,
                                                    std::shared_ptr<RepaintHandle> repaint,
                                                    std::shared_ptr<std::atomic<bool>> cancel, LeaseSetup lease,
                                                    const LeaseStarter& start_lease = start_lease_thread);

// start_analysis_run with the lease worker started by `start_lease`, and
// the engine's pass-job waits sleeping and telling the time with `waits`
// (installed before any worker starts).
Result<ServiceRunStart, std::string> start_analysis_run_with(service::PreparedRun prepared,
                                                             std::vector<records::Record> admissions,
                                                             std::uint32_t requested,
                                                             std::shared_ptr<const AdmissionGrouper> grouper,
                                                             std::shared_ptr<const grouper::CodeTable> codes,
                                                             std::shared_ptr<RepaintHandle> repaint,
                                                             bool continues_saved_run, const LeaseStarter& start_lease,
                                                             PassWaits waits = {});

}  // namespace kavrin::analysis::internal
