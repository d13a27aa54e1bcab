// The worker pool of an analysis run: up to 500 threads that share one
// engine, claim admissions from one counter, fill one result slot each and
// report on one event channel, and the RunHandle through which the caller
// follows, stops, waits for and collects the run.
//
// Memory: the admissions and their results are held once, by the run; a
// worker adds only its stack and what its one admission and request in
// flight need (about 0.2 MB at most; most workers wait on the service
// holding less). What every request consults of the run's journal (run.meta,
// the evidence index, the reservation) is shared, loaded by one thread at
// a time (journal/record_file.h), and the allocator's per-thread heaps are
// capped by the cores, not the workers (platform/allocator_arenas.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/admission_grouper.h"
#include "analysis/analysis_engine.h"
#include "analysis/channel.h"
#include "analysis/worker_event.h"
#include "analysis/worker_loop.h"
#include "grouper/grouper_pack.h"
#include "grouper/grouper_tables.h"
#include "platform/result.h"
#include "records/analysis_result.h"
#include "records/record.h"

namespace kavrin::analysis {

inline constexpr std::uint32_t kMaxWorkers = 500;

// 1 when `requested` is 0; otherwise the smallest of `requested`, the number
// of admissions (at least 1) and 500.
std::uint32_t worker_count(std::uint32_t requested, std::uint64_t admissions);

// Starts one thread running `body`; throws (std::system_error) when the
// thread cannot be started. Tests pass one that fails on purpose.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// A running analysis, owned by its caller. Move-only. Destroying it sets
// the cancel flag and joins every thread, so no thread outlives it.
class RunHandle {
 public:
  RunHandle() = default;
  RunHandle(RunHandle&&) noexcept = default;
  RunHandle& operator=(RunHandle&&) = delete;
  RunHandle(const RunHandle&) = delete;
  RunHandle& operator=(const RunHandle&) = delete;
  ~RunHandle();

  // Waits for every thread of the run (those not joined yet).
  void join();
  // The results present in their slots, in admission order (absent slots
  // skipped); copies, read under the slot lock.
  std::vector<records::AnalysisResult> collect_results() const;

  Receiver<WorkerEvent> events;
  std::vector<std::thread> workers;  // in start order
  std::shared_ptr<std::atomic<bool>> cancel;
  std::uint64_t total = 0;
  std::shared_ptr<ResultSlots> results;
};

// Starts the workers of a run over `admissions` against `engine`. A thread
// that cannot be started is counted out by the spawner itself, so the run
// still ends with exactly one Finished; when not even one starts, the
// cancel flag is set, nothing runs and the failure's text is returned.
// `repaint` may be null. `start` empty means plain std::thread.
Result<RunHandle, std::string> spawn_analysis_workers(std::vector<records::Record> admissions,
                                                      std::uint32_t requested,
                                                      std::shared_ptr<const AdmissionGrouper> grouper,
                                                      std::shared_ptr<const grouper::CodeTable> codes,
                                                      std::shared_ptr<const AnalysisEngine> engine,
                                                      std::shared_ptr<RepaintHandle> repaint,
                                                      std::shared_ptr<std::atomic<bool>> cancel,
                                                      const ThreadStarter& start = {});

// The same over loaded DRG tables.
Result<RunHandle, std::string> spawn_analysis_workers(std::vector<records::Record> admissions,
                                                      std::uint32_t requested,
                                                      std::shared_ptr<const grouper::GrouperTables> tables,
                                                      std::shared_ptr<const grouper::CodeTable> codes,
                                                      std::shared_ptr<const AnalysisEngine> engine,
                                                      std::shared_ptr<RepaintHandle> repaint,
                                                      std::shared_ptr<std::atomic<bool>> cancel);

// A run with a fresh cancel flag (false): the mock runs of the window and
// the headless runner.
Result<RunHandle, std::string> run_analysis_workers(std::vector<records::Record> admissions,
                                                    std::uint32_t requested,
                                                    std::shared_ptr<const AdmissionGrouper> grouper,
                                                    std::shared_ptr<const grouper::CodeTable> codes,
                                                    std::shared_ptr<const AnalysisEngine> engine,
                                                    std::shared_ptr<RepaintHandle> repaint);

Result<RunHandle, std::string> run_analysis_workers(std::vector<records::Record> admissions,
                                                    std::uint32_t requested,
                                                    std::shared_ptr<const grouper::GrouperTables> tables,
                                                    std::shared_ptr<const grouper::CodeTable> codes,
                                                    std::shared_ptr<const AnalysisEngine> engine,
                                                    std::shared_ptr<RepaintHandle> repaint);

}  // namespace kavrin::analysis
