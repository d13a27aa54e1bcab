/*
 * Turns a list of admissions into running threads and gives the caller a RunHandle on them. Every
 * entry point ends in the first spawn_analysis_workers, which fills one WorkerContext, gives each
 * thread a copy and keeps the channel's receiving end for the handle. The copies point at the same
 * claim counter, result slots, cancel flag and count of remaining workers, so these are set up
 * before the first thread starts.
 */
#include "analysis/run_pool.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

namespace kavrin::analysis {

// With 8 requested, 3 admissions give 3 workers and 0 admissions still give 1. The kMaxWorkers cap
// also keeps the narrowing cast lossless.
std::uint32_t worker_count(std::uint32_t requested, std::uint64_t admissions) {
  if (requested == 0) return 1;
  const std::uint64_t cap = std::min<std::uint64_t>({requested, std::max<std::uint64_t>(admissions, 1), kMaxWorkers});
  return static_cast<std::uint32_t>(cap);
}

// The flag goes up before the join, which would otherwise wait for the run to end by itself. A
// moved-from handle has a null cancel and no threads, so destroying it does not stop the run its
// successor owns.
RunHandle::~RunHandle() {
  if (cancel) cancel->store(true, std::memory_order_release);
  join();
}

// Raises no flag itself, so it blocks until the workers end. The joinable test lets the destructor
// follow an explicit join.
void RunHandle::join() {
  for (std::thread& t : workers) {
    if (t.joinable()) t.join();
  }
}

// A call during the run gives a partial list. A position in it is not an admission index: with
// only slots 0 and 2 filled, element 1 comes from slot 2.
std::vector<records::AnalysisResult> RunHandle::collect_results() const {
  std::vector<records::AnalysisResult> out;
  if (!results) return out;
  std::lock_guard lock(results->mutex);
  for (const auto& slot : results->slots) {
    if (slot) out.push_back(*slot);
  }
  return out;
}

namespace {

std::thread start_plain(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

Result<RunHandle, std::string> spawn_analysis_workers(std::vector<records::Record> admissions,
                                                      std::uint32_t requested,
                                                      std::shared_ptr<const AdmissionGrouper> grouper,
                                                      std::shared_ptr<const grouper::CodeTable> codes,
                                                      std::shared_ptr<const AnalysisEngine> engine,
                                                      std::shared_ptr<RepaintHandle> repaint,
                                                      std::shared_ptr<std::atomic<bool>> cancel,
                                                      const ThreadStarter& start) {
  // Taken before admissions is moved into the context below.
  const std::uint64_t n = admissions.size();
  auto results = std::make_shared<ResultSlots>();
  results->slots.resize(n);
  auto [sender, receiver] = make_channel<WorkerEvent>();
  const std::uint32_t w = worker_count(requested, n);

  WorkerContext shared;
  shared.events = std::move(sender);
  shared.cancel = cancel;
  shared.next_index = std::make_shared<std::atomic<std::uint64_t>>(0);
  shared.admissions = std::make_shared<std::vector<records::Record>>(std::move(admissions));
  shared.grouper = std::move(grouper);
  shared.codes = std::move(codes);
  shared.engine = std::move(engine);
  shared.results = results;
  // Starts at the planned number, before any thread exists. Counting up as threads start would let
  // a quick first worker bring it to zero, and so end the run, while others are still being
  // started.
  shared.remaining_workers = std::make_shared<std::atomic<std::uint32_t>>(w);
  shared.repaint = std::move(repaint);

  RunHandle handle;
  handle.cancel = cancel;
  handle.total = n;
  handle.results = results;
  // With the room reserved, push_back cannot reallocate and throw after a thread has started; a
  // joinable std::thread destroyed on that path would terminate the process.
  handle.workers.reserve(w);
  std::string start_error;
  for (std::uint32_t k = 0; k < w; ++k) {
    try {
      std::function<void()> body = [context = shared]() mutable { analyze_worker_loop(std::move(context)); };
      handle.workers.push_back(start ? start(std::move(body)) : start_plain(std::move(body)));
    } catch (const std::exception& e) {
      start_error = e.what();
      // The first failure ends the starting: with w = 4 and a failure at k = 2, two workers run
      // and two are missing.
      break;
    } catch (...) {
      start_error = "unknown failure";
      break;
    }
  }

  const std::uint32_t started = static_cast<std::uint32_t>(handle.workers.size());
  if (started < w) {
    // The threads that never ran cannot count themselves out: the spawner
    // does it for them, and sends Finished if its decrement is the last.
    const std::uint32_t missing = w - started;
    // fetch_sub returns the count before the subtraction. With w = 4 and one missing, a return of
    // 1 means the other three have already counted out, so Finished falls to the spawner; a larger
    // value leaves it to a worker still running.
    if (shared.remaining_workers->fetch_sub(missing, std::memory_order_acq_rel) == missing) {
      shared.events.send(WorkerEvent{WorkerEvent::Finished{}});
      if (shared.repaint) shared.repaint->request_repaint();
    }
    // One started worker is enough for the run to go on; start_error is returned only when there
    // is none.
    if (started == 0) {
      cancel->store(true, std::memory_order_release);
      return Err{fmt::format("could not start an analysis worker: {}", start_error)};
    }
  }
  // `shared` (with this function's sender) goes out of scope here, so the
  // channel closes once every worker has ended.
  handle.events = std::move(receiver);
  return handle;
}

Result<RunHandle, std::string> spawn_analysis_workers(std::vector<records::Record> admissions,
                                                      std::uint32_t requested,
                                                      std::shared_ptr<const grouper::GrouperTables> tables,
                                                      std::shared_ptr<const grouper::CodeTable> codes,
                                                      std::shared_ptr<const AnalysisEngine> engine,
                                                      std::shared_ptr<RepaintHandle> repaint,
                                                      std::shared_ptr<std::atomic<bool>> cancel) {
  // The adapter takes over the tables, and the defaulted empty starter selects plain threads.
  return spawn_analysis_workers(std::move(admissions), requested, std::make_shared<const TablesGrouper>(std::move(tables)),
                                std::move(codes), std::move(engine), std::move(repaint), std::move(cancel));
}

Result<RunHandle, std::string> run_analysis_workers(std::vector<records::Record> admissions,
                                                    std::uint32_t requested,
                                                    std::shared_ptr<const AdmissionGrouper> grouper,
                                                    std::shared_ptr<const grouper::CodeTable> codes,
                                                    std::shared_ptr<const AnalysisEngine> engine,
                                                    std::shared_ptr<RepaintHandle> repaint) {
  // The new flag stays reachable through the returned handle's cancel member.
  return spawn_analysis_workers(std::move(admissions), requested, std::move(grouper), std::move(codes),
                                std::move(engine), std::move(repaint), std::make_shared<std::atomic<bool>>(false));
}

Result<RunHandle, std::string> run_analysis_workers(std::vector<records::Record> admissions,
                                                    std::uint32_t requested,
                                                    std::shared_ptr<const grouper::GrouperTables> tables,
                                                    std::shared_ptr<const grouper::CodeTable> codes,
                                                    std::shared_ptr<const AnalysisEngine> engine,
                                                    std::shared_ptr<RepaintHandle> repaint) {
  return spawn_analysis_workers(std::move(admissions), requested, std::move(tables), std::move(codes),
                                std::move(engine), std::move(repaint), std::make_shared<std::atomic<bool>>(false));
}

}  // namespace kavrin::analysis
