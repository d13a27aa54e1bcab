// The messages of the window's background tasks. Each task sends exactly
// one; `generation` is the window's counter when the task was started, and
// the window drops a message whose generation is no longer current.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/analysis_engine.h"
#include "analysis/remote_engine.h"
#include "analysis/run_pool.h"
#include "checks/encounters.h"
#include "grouper/grouper_pack.h"
#include "grouper/grouper_tables.h"
#include "ingest/dataset_summary.h"
#include "ingest/file_set.h"
#include "journal/case_evidence.h"
#include "records/record.h"

namespace kavrin::app {

using SourceMap = std::map<std::string, std::filesystem::path>;

class PaidRunClaims;

// No generation: one message per process.
struct GrouperReady {
  struct Ready {
    std::shared_ptr<const grouper::GrouperTables> tables;
    std::shared_ptr<const grouper::CodeTable> codes;
    // What the start-up check of the local files found (Thai, one a line),
    // shown as the notice.
    std::vector<std::string> notes;
  };
  struct Failed {
    std::string text;
  };
  std::variant<Ready, Failed> value;
};

struct IngestOutcome {
  // The set may carry per-table load errors and a set-level error. The
  // shared set is never changed after it is sent.
  struct Loaded {
    ingest::DatasetSummary summary;
    std::shared_ptr<const ingest::FileSet> files;
    std::uint64_t generation = 0;
  };
  // No dropped path was recognised as a claim table.
  struct NoTables {
    std::uint64_t generation = 0;
  };
  // A fault inside the ingest; nothing usable.
  struct Failed {
    std::uint64_t generation = 0;
  };
  std::variant<Loaded, NoTables, Failed> value;

  std::uint64_t generation() const {
    return std::visit([](const auto& v) { return v.generation; }, value);
  }
};

// The admission records of a job, as prepare_records_task delivers them.
struct PreparedRecords {
  std::uint64_t generation = 0;
  std::optional<std::string> notice;
  std::vector<records::Record> records;
  std::string fingerprint;
  SourceMap sources;
  // Admissions of the set that the record building refused (data limits):
  // they have no record, and count in the run's total.
  std::uint64_t refused = 0;
  // A fresh job's prepared selection, for its quote; none when it could
  // not be prepared (the quote prepares it again and says why).
  std::shared_ptr<journal::PreparedEvidenceMap> evidence;
  // The claim of the claim set, held from before anything of the job is
  // sent until its run has ended (app/paid_run.h).
  std::shared_ptr<PaidRunClaims> claims;
};

// What starting an analysis run hands back.
struct StartedRun {
  std::unique_ptr<analysis::RunHandle> run;
  std::shared_ptr<analysis::ResultSlots> slots;
  // The run's engine, which the window keeps after the run to ask whether
  // every pass settled and why the service stopped the run.
  std::shared_ptr<const analysis::RemoteEngine> engine;
};

// Variants in tag order: RecordsReady, ContinueReady, RunStarted, Failed.
struct JobEvent {
  struct RecordsReady : PreparedRecords {};
  struct ContinueReady : PreparedRecords {};
  struct RunStarted {
    std::uint64_t generation = 0;
    std::optional<StartedRun> run;  // none: the run was not started
  };
  struct Failed {
    std::uint64_t generation = 0;
    std::string text;
  };
  std::variant<RecordsReady, ContinueReady, RunStarted, Failed> value;

  std::uint64_t generation() const {
    return std::visit([](const auto& v) { return v.generation; }, value);
  }
};

// The encounter findings of the Audit screen (the part of its rows that
// reads the claim tables); none when the check failed.
struct AuditEncounters {
  std::uint64_t generation = 0;
  std::optional<std::vector<checks::EncounterFinding>> findings;
};

// The saved work of one data set.
struct SavedWorkReport {
  std::optional<std::string> saved_at;
  // (start time written for display, creation key) of the newest
  // interrupted run.
  std::optional<std::pair<std::string, std::string>> interrupted;
  // Why the interrupted-run part could not be completed.
  std::optional<std::string> error;
  std::uint64_t generation = 0;
  bool has_saved_session = false;
};

}  // namespace kavrin::app
