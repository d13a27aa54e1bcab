/*
 * Builds a service run in layers: the public overloads choose the grouper and the thread starter,
 * start_analysis_run_with opens the engine, and start_leased_workers spawns the workers and puts
 * the lease worker between them and the reader. Events therefore cross two channels, from the
 * workers to the lease worker and from there to the caller. The engine, the workers and the lease
 * worker share one cancel flag. A failure to open or to spawn is returned as an error, while a
 * lease thread that cannot start still yields a handle.
 */
#include "analysis/service_run.h"

#include <chrono>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "analysis/internal/service_run_start.h"

namespace kavrin::analysis {

namespace internal {

// The context is moved out inside the new thread, not before. If the std::thread constructor
// throws, the contents are still whole in the caller's shared pointer and start_leased_workers can
// run them itself.
std::thread start_lease_thread(std::shared_ptr<LeaseWorkerContext> context) {
  return std::thread([context = std::move(context)] { lease_worker(std::move(*context)); });
}

std::string lease_start_failure_text(std::string_view reason) {
  return fmt::format("could not start the lease worker: {}", reason);
}

Result<RunHandle, std::string> start_leased_workers(std::vector<records::Record> admissions, std::uint32_t requested,
                                                    std::shared_ptr<const AdmissionGrouper> grouper,
                                                    std::shared_ptr<const grouper::CodeTable> codes,
                                                    std::shared_ptr<const AnalysisEngine> engine,
                                                    std::shared_ptr<RepaintHandle> repaint,
                                                    std::shared_ptr<std::atomic<bool>> cancel, LeaseSetup lease,
                                                    const LeaseStarter& start_lease) {
  // `repaint` and `cancel` are copied here because the lease context below needs them again, and
  // `cancel` also the failure path.
  auto spawned = spawn_analysis_workers(std::move(admissions), requested, std::move(grouper), std::move(codes),
                                        std::move(engine), repaint, cancel);
  if (!spawned) return err(std::move(spawned).error());
  RunHandle handle = std::move(spawned).value();

  // The caller reads the lease worker's channel; the workers' receiving end
  // goes to the lease worker.
  auto [sink, receiver] = make_channel<WorkerEvent>();
  // Takes the workers' receiving end out of `handle.events` before the new receiver is assigned to
  // it; the other way round the lease worker would read its own output. `work_finished` is bound
  // to this run's result slots here, the first point where they exist.
  auto context = std::make_shared<LeaseWorkerContext>(LeaseWorkerContext{
      std::move(sink), std::move(handle.events), std::move(lease.run), std::move(lease.client),
      lease.renewal_interval, cancel, lease.work_finished(handle.results), repaint});
  handle.events = std::move(receiver);

  // Room first: a started thread must never be dropped unjoined.
  handle.workers.reserve(handle.workers.size() + 1);
  // Kept outside the try block because the text from what() is not to be relied on once its
  // handler has ended.
  std::string failure;
  try {
    // The starter gets a copy of the pointer, so `context` is still usable in the fallback. A
    // starter that throws must leave its contents unmoved.
    handle.workers.push_back(start_lease(context));
    return handle;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  // Without its lease worker the run can be neither renewed nor closed:
  // stop it, say why, and relay the workers' events here until they end,
  // so the reader still gets every event and one Finished last.
  cancel->store(true, std::memory_order_release);
  // Sent before lease_worker takes the sink out of the context, so this line precedes every
  // relayed event. The relay then runs on the calling thread, and the caller gets the handle only
  // after it returns.
  context->event_sink.send(WorkerEvent{WorkerEvent::Status{lease_start_failure_text(failure)}});
  lease_worker(std::move(*context));
  return handle;
}

Result<ServiceRunStart, std::string> start_analysis_run_with(service::PreparedRun prepared,
                                                             std::vector<records::Record> admissions,
                                                             std::uint32_t requested,
                                                             std::shared_ptr<const AdmissionGrouper> grouper,
                                                             std::shared_ptr<const grouper::CodeTable> codes,
                                                             std::shared_ptr<RepaintHandle> repaint,
                                                             bool continues_saved_run, const LeaseStarter& start_lease,
                                                             PassWaits waits) {
  // The lease worker's own copies; the halt cell inside stays the run's one.
  service::ServiceClient client = prepared.client;
  // Both copies must be taken before `prepared` is moved into open_remote_engine.
  journal::RunJournal run = prepared.journal;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto opened = open_remote_engine(std::move(prepared), cancel, continues_saved_run);
  if (!opened) return err(pass_error_text(opened.error()));
  // The waits can be replaced only here, while the engine is still reached through a non-const
  // pointer and no worker has been started on it. An unset wait leaves the engine's own in place.
  if (waits.sleep) (*opened)->sleep = std::move(waits.sleep);
  if (waits.clock) (*opened)->clock = std::move(waits.clock);
  std::shared_ptr<const RemoteEngine> engine = std::move(opened).value();

  // The slots are created with the workers, later than this setup, so it carries a function that
  // start_leased_workers calls with them. The inner closure shares ownership of slots and engine,
  // which keeps both alive for as long as the lease worker can ask.
  LeaseSetup lease{std::move(client), std::move(run), std::chrono::seconds(kLeaseRenewalSeconds),
                   [engine](std::shared_ptr<ResultSlots> slots) -> WorkFinished {
                     return [slots = std::move(slots), engine] { return run_work_finished(*slots, *engine); };
                   }};
  auto handle = start_leased_workers(std::move(admissions), requested, std::move(grouper), std::move(codes), engine,
                                     std::move(repaint), cancel, std::move(lease), start_lease);
  if (!handle) return err(std::move(handle).error());
  return ServiceRunStart{std::move(handle).value(), std::move(engine)};
}

}  // namespace internal

Result<ServiceRunStart, std::string> start_analysis_run(service::PreparedRun prepared,
                                                        std::vector<records::Record> admissions,
                                                        std::uint32_t requested,
                                                        std::shared_ptr<const AdmissionGrouper> grouper,
                                                        std::shared_ptr<const grouper::CodeTable> codes,
                                                        std::shared_ptr<RepaintHandle> repaint,
                                                        bool continues_saved_run) {
  return internal::start_analysis_run_with(std::move(prepared), std::move(admissions), requested, std::move(grouper),
                                           std::move(codes), std::move(repaint), continues_saved_run,
                                           internal::start_lease_thread);
}

Result<ServiceRunStart, std::string> start_analysis_run(service::PreparedRun prepared,
                                                        std::vector<records::Record> admissions,
                                                        std::uint32_t requested,
                                                        std::shared_ptr<const grouper::GrouperTables> tables,
                                                        std::shared_ptr<const grouper::CodeTable> codes,
                                                        std::shared_ptr<RepaintHandle> repaint,
                                                        bool continues_saved_run) {
  // The TablesGrouper pointer converts to the AdmissionGrouper one, so this call picks the
  // overload above and does not recurse.
  return start_analysis_run(std::move(prepared), std::move(admissions), requested,
                            std::make_shared<const TablesGrouper>(std::move(tables)), std::move(codes),
                            std::move(repaint), continues_saved_run);
}

}  // namespace kavrin::analysis
