// The body of every analysis worker thread: claim the next admission, group
// it as coded, explain it, reject it or review it on the engine, store its
// result in its slot and report the event. A failure of one admission is
// caught and recorded for that admission only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/admission_grouper.h"
#include "analysis/analysis_engine.h"
#include "analysis/channel.h"
#include "analysis/worker_event.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "records/analysis_result.h"
#include "records/record.h"
#include "records/suggestion.h"

namespace kavrin::analysis {

// One optional result per admission of a run, in admission order, all made
// before any worker starts. `mutex` guards `slots`; it is held only for the
// exchange of one result (by a worker) or while the caller reads.
struct ResultSlots {
  std::mutex mutex;
  std::vector<std::optional<records::AnalysisResult>> slots;
};

// What every worker thread of one run shares; each thread holds its own
// copy (its own sender, its own references).
struct WorkerContext {
  Sender<WorkerEvent> events;
  std::shared_ptr<std::atomic<bool>> cancel;  // set to stop; never cleared
  std::shared_ptr<std::atomic<std::uint64_t>> next_index;
  // Each admission is claimed by exactly one worker (through next_index),
  // which moves its record from here into the result; nothing else reads
  // the list while the run lasts.
  std::shared_ptr<std::vector<records::Record>> admissions;
  std::shared_ptr<const AdmissionGrouper> grouper;
  std::shared_ptr<const grouper::CodeTable> codes;
  std::shared_ptr<const AnalysisEngine> engine;
  std::shared_ptr<ResultSlots> results;
  // Threads that have not yet left their loop; the one that brings it to 0
  // sends Finished.
  std::shared_ptr<std::atomic<std::uint32_t>> remaining_workers;
  std::shared_ptr<RepaintHandle> repaint;  // null in the headless run
};

// The result a worker starts from: a copy of the record, everything else
// empty, zero or false.
records::AnalysisResult blank_result(const records::Record& record);

// The largest delta_adjrw among `suggestions`, never below 0.0; NaN deltas
// do not count.
double best_delta(const std::vector<records::Suggestion>& suggestions);

// Why an admission that is not part of the opened run was kept out: its
// evidence is rebuilt on a working copy, each field that stops the build is
// repaired and recorded. `outcome` is its grouping as coded. The record
// itself is not changed; nothing is sent.
std::vector<records::DataRejection> explain_outside_run(const records::Record& record,
                                                        const grouper::GroupOutcome& outcome,
                                                        const grouper::CodeTable& codes);

// "รายการนี้ต้องใช้ผลวิเคราะห์ที่ผ่านบริการรุ่นที่รองรับ": the grouper_error of
// an admission whose service version cannot review it.
inline constexpr std::string_view kUnsupportedServiceText =
    "รายการนี้ต้องใช้ผลวิเคราะห์ที่ผ่านบริการรุ่นที่รองรับ";
// "worker panicked": the message of a failure that carries no text.
inline constexpr std::string_view kWorkerPanicked = "worker panicked";

// "panic in analyze: {message}".
std::string panic_reason(std::string_view message);

struct AnalyzedAdmission {
  records::AnalysisResult result;
  WorkerEvent event;
};

// The analysis of one admission with every failure caught: the stored
// result and the event to send (Done, or Failed after a caught failure).
AnalyzedAdmission analyze_admission(const AdmissionGrouper& grouper, const grouper::CodeTable& codes,
                                    const AnalysisEngine& engine, const std::atomic<bool>& cancel,
                                    const records::Record& record);
// The same, moving `record` into the result instead of copying it. After a
// caught failure `record` is left as it was (the failure's result holds a
// copy); otherwise it is left moved-from.
AnalyzedAdmission analyze_admission(const AdmissionGrouper& grouper, const grouper::CodeTable& codes,
                                    const AnalysisEngine& engine, const std::atomic<bool>& cancel,
                                    records::Record&& record);

// Runs until the cancel flag is set or no admission is left, then counts
// itself out of `remaining_workers`. Never throws.
void analyze_worker_loop(WorkerContext context) noexcept;

}  // namespace kavrin::analysis
