// Carrying out the approved automatic fixes of the encounter checks on the
// claim table files: an out-patient visit merged into its stay (charges,
// procedures and rows), and IPD rows that repeat an AN identically deleted.
//
// All findings are worked on in memory first; files are written only once
// every table the fixes need has been read. A table that the set names but
// that cannot be read stops the call before anything is written, so a visit
// is never half merged (its OPD rows gone while its charges stay behind).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checks/encounters.h"
#include "ingest/file_set.h"
#include "ingest/table_file.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "records/claim_evidence.h"
#include "records/coded_rows.h"

namespace kavrin::checks {

struct StayFixOutcome {
  // (previous, new) TOTAL of the stay's CHT row when charges were merged.
  std::optional<std::pair<double, double>> total_change;
  EncounterFinding finding;
  // (table kind, rows) re-assigned to the stay (CHA, ADP, DRU, CHT, AER) or
  // added (IOP); only counts above zero.
  std::vector<std::pair<std::string, std::uint64_t>> changed;
  // (table kind, rows) deleted.
  std::vector<std::pair<std::string, std::uint64_t>> removed;
  // OPER codes added to IOP, in the order added.
  std::vector<std::string> moved_procedures;
  bool applied = false;
  // Filled by the export from the re-read tables: the admission's new
  // procedure list and claim evidence; none until then.
  std::optional<std::vector<records::Procedure>> procedures;
  std::optional<records::ClaimEvidence> claim_evidence;
};

struct StayFixError {
  // "reading <kind> for the stay-timing fixes" or "writing the stay-timing fixes".
  std::string context;
  std::string cause;
  // The whole error in Thai, when the cause has a text of its own (a value
  // a table cannot hold); empty: context and cause serve both languages.
  std::string thai;
  std::string to_string() const { return context + ": " + cause; }
};

// The working set of one call: tables by kind (ascending), each read once on
// first use and changed in place, so later findings see earlier changes.
class FixTables {
 public:
  explicit FixTables(const ingest::FileSet& files) : files_(files) {}

  // The table of `kind`; nullptr when the set has no file of that kind or the
  // file has no header columns. A file that cannot be read is an error.
  Result<ingest::TableFile*, StayFixError> table(std::string_view kind);

  // Every loaded table with its file, in ascending kind order.
  struct Loaded {
    std::filesystem::path path;
    std::optional<ingest::TableFile> table;  // none: absent or headerless
  };
  std::map<std::string, Loaded, std::less<>>& loaded() { return tables_; }

 private:
  const ingest::FileSet& files_;  // borrowed for the call
  std::map<std::string, Loaded, std::less<>> tables_;
};

// Extends `row` with empty cells up to `column`, then sets that cell.
void set_cell(std::vector<std::string>& row, std::size_t column, std::string text);

// Applies `findings` (in order) to the files of `files` and writes every
// table that was read back to its own file, durably replaced. Gives one
// outcome per finding. On a read error nothing is written; on a write error
// the tables written before keep their new content.
Result<std::vector<StayFixOutcome>, StayFixError> apply_stay_timing_fixes(const ingest::FileSet& files,
                                                                          std::span<const EncounterFinding> findings);
// The same through a file-system seam (tests fail its steps).
Result<std::vector<StayFixOutcome>, StayFixError> apply_stay_timing_fixes(platform::FileSystem& fs,
                                                                          const ingest::FileSet& files,
                                                                          std::span<const EncounterFinding> findings);

}  // namespace kavrin::checks
