// The window's background tasks. Each takes its inputs by value, is the
// whole body of its thread, sends exactly one message (a send to a closed
// channel is discarded), then asks for a repaint. A fault inside a body is
// caught and still ends in its message: an exception escaping a detached
// thread would end the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/channel.h"
#include "analysis/worker_event.h"
#include "app/messages.h"
#include "app/seams.h"
#include "platform/result.h"
#include "service/saved_run.h"

namespace kavrin::app {

using Repaint = std::shared_ptr<analysis::RepaintHandle>;

inline constexpr std::string_view kMsgNotRead = "ไม่ได้อ่านไฟล์";
inline constexpr std::string_view kMsgNoAdmissions = "ไม่พบเวชระเบียนผู้ป่วยในในไฟล์ที่วาง";
inline constexpr std::string_view kLabelDuplicateAns = "พบ AN ซ้ำ ใช้แถวแรกของแต่ละ AN:";

// "{label} {count} ราย".
std::string count_line(std::string_view label, std::uint64_t count);

// Runs the start-up check of the local files (check_local_storage: a
// refusal is the Failed text, its notes go with Ready), loads the grouper
// pack (the file named by KAVRIN_PACK in `env` when set, else the built-in
// pack) and derives the code table.
void prepare_grouper_task(analysis::Sender<GrouperReady> tx, Repaint repaint, Env env);

// Reads the dropped paths into a new set with the limits of `current`,
// merging a partial drop into a copy of a complete current set.
void ingest_dropped_task(analysis::Sender<IngestOutcome> tx, Repaint repaint,
                         std::vector<std::filesystem::path> paths,
                         std::shared_ptr<const ingest::FileSet> current, std::uint64_t generation);

// The encounter findings of the loaded tables, for the Audit screen.
void audit_encounters_task(analysis::Sender<AuditEncounters> tx, Repaint repaint,
                           std::shared_ptr<const ingest::FileSet> files, std::uint64_t generation);

enum class RecordsMode { Fresh, Continue };

// "{eligible} eligible admissions are more than one run holds ({limit});
// split the set into sets of at most {limit}", in the window's Thai.
std::string run_too_large_text(std::uint64_t eligible, std::uint64_t limit);

// Fingerprints the sources and builds the admission records of a job,
// counting the admissions the record building refused. A fresh job's
// selection is prepared too (prepare_run_selection, grouped with `tables`):
// one that no run can hold ends the job as Failed with
// run_too_large_text, before any request; its evidence otherwise goes with
// the records to the quote. A selection whose evidence cannot be prepared
// goes on without it, so that the quote reports the failure as before.
void prepare_records_task(analysis::Sender<JobEvent> tx, Repaint repaint, SourceMap sources,
                          std::shared_ptr<const ingest::FileSet> files,
                          std::shared_ptr<const grouper::GrouperTables> tables,
                          std::shared_ptr<const grouper::CodeTable> codes, std::uint64_t generation,
                          RecordsMode mode);

// Starts the workers of an opened service run. The remote analysis engine
// that a service run needs is provided by the caller through this hook,
// with what start_run_task hands it: the run, the records, the worker count,
// the tables, the code table, the workers' repaint handle and whether the
// run continues a saved one.
using RunStarter = std::function<Result<StartedRun, std::string>(
    service::ServiceRun run, std::vector<records::Record> records, std::uint32_t worker_count,
    std::shared_ptr<const grouper::GrouperTables> tables, std::shared_ptr<const grouper::CodeTable> codes,
    Repaint worker_repaint, bool continued)>;

struct RunStartInputs {
  std::shared_ptr<service::ServiceRun> run;  // taken over by the starter
  std::vector<records::Record> records;
  std::optional<std::string> fingerprint;  // recorded with the records
  SourceMap sources;
  std::shared_ptr<const grouper::GrouperTables> tables;
  std::shared_ptr<const grouper::CodeTable> codes;
  Repaint worker_repaint;
  std::uint32_t worker_count = 30;
  std::uint64_t generation = 0;
  bool continued = false;
};

// Starts the run only when the sources still give the recorded fingerprint
// (two absent fingerprints are equal); sends RunStarted with or without
// the run.
void start_run_task(analysis::Sender<JobEvent> tx, Repaint repaint, RunStartInputs inputs,
                    RunStarter starter);

}  // namespace kavrin::app
