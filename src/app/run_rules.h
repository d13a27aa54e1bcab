// The rules of a run that the headless run and the window both keep, each
// an operation that says what happened and leaves the saying to the front
// end (English lines headless, Thai notices in the window):
//   - what the end of a run adds up to, the admissions that the record
//     building refused over the data limits counted with the run's own;
//   - the selection of a fresh paid run, its evidence prepared and refused
//     with its size when one run cannot hold it, before anything is quoted,
//     reserved or journaled.
// Keeping each rule once here is what lets a mend reach both front ends.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "grouper/grouper_pack.h"
#include "grouper/grouper_tables.h"
#include "journal/case_evidence.h"
#include "platform/result.h"
#include "records/record.h"
#include "service/service_error.h"

namespace kavrin::app {

// What the end of a run adds up to.
struct RunTally {
  // The admissions of the set: those the run was started with and those
  // the record building refused. The session's batch total, the total of
  // the headless "complete" line and of the window's banner.
  std::uint64_t total = 0;
  // The run itself stopped short of its own admissions: cancelled, or
  // fewer results than it was started with. Only such a run is left to
  // continue (its interrupted-run marker stays).
  bool run_incomplete = false;
  // The results do not cover the set: the run stopped short or
  // admissions were refused. The session is saved partial and every export
  // of it carries the incomplete mark.
  bool partial = false;
  friend bool operator==(const RunTally&, const RunTally&) = default;
};

// `run_admissions`: the admissions the run was started with (0 without a
// run); `refused`: those the record building refused; `results`: the
// results collected; `cancelled`: the run's cancel flag was seen.
RunTally tally_run(std::uint64_t run_admissions, std::uint64_t refused, std::uint64_t results, bool cancelled);

// A selection of more eligible admissions (admissions with evidence) than
// one run holds.
struct RunTooLarge {
  std::uint64_t eligible = 0;
  std::uint64_t limit = 0;
  friend bool operator==(const RunTooLarge&, const RunTooLarge&) = default;
};

// Why a fresh run's selection cannot be quoted: its evidence could not be
// prepared, or no run can hold it.
using SelectionRefusal = std::variant<service::ServiceError, RunTooLarge>;

// The evidence of a fresh paid run's `records` (the quote's selection),
// grouped with `tables`; more eligible admissions than `limit` are refused
// with their number. Sends nothing and writes nothing: no run folder, no
// journal, no interrupted-run marker.
Result<journal::PreparedEvidenceMap, SelectionRefusal> prepare_run_selection(std::span<const records::Record> records,
                                                                            const grouper::GrouperTables& tables,
                                                                            const grouper::CodeTable& codes);
Result<journal::PreparedEvidenceMap, SelectionRefusal> prepare_run_selection(std::span<const records::Record> records,
                                                                            const grouper::GrouperTables& tables,
                                                                            const grouper::CodeTable& codes,
                                                                            std::uint64_t limit);

}  // namespace kavrin::app
