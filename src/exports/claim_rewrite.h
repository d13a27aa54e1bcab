// The export driver: stages copies of the source files, proves they still
// give the analysed admissions, writes the approved diagnosis changes into
// the IDX table and the chosen stay-timing fixes into the other tables,
// writes applied_changes.txt and summary.xlsx, then builds the export folder
// with the archive, the copies beside it and the PDF report inside the
// staging folder, syncs it and moves it into the exports folder.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "checks/approved_pairs.h"
#include "checks/encounters.h"
#include "exports/applied_changes.h"
#include "exports/export_archive.h"
#include "exports/export_error.h"
#include "exports/idx_rewrite.h"
#include "ingest/file_set.h"
#include "platform/result.h"

namespace kavrin::exports {

// Requires: `staging` is a fresh, empty folder of this export, on the file
// system of the exports folder; `stamp` its "YYYYMMDD_HHMMSS". The first
// failure ends the export with its error and nothing in the exports folder;
// a pre-audit sheet that would pass the workbook's rows ends it before its
// rows are built.
Result<ExportOutcome, ExportError> rewrite_and_export(const std::filesystem::path& staging, std::string_view stamp,
                                                      const ExportInputs& inputs);

// What the first steps of the driver leave for the rest.
struct StagedRewrite {
  // The results with the records as read now (the source check's).
  std::vector<records::AnalysisResult> results;
  // The encounter findings of the staged tables as read before the rewrite,
  // and those of them chosen as stay fixes.
  std::vector<checks::EncounterFinding> findings;
  std::vector<checks::EncounterFinding> selected_stay_fixes;
  // The staged tables as read before the rewrite, kept only while a chosen
  // stay fix still needs them (released early otherwise: on a large set
  // they are a good part of the export's peak memory).
  ingest::FileSet tables;
  std::filesystem::path idx_path;
  // The approved proposals that take effect, in list order; their
  // suggestions point into `results`.
  std::vector<ProposalEntry> proposals;
  std::vector<RemovedRow> removed;
  // The pairs of the proposals written into the IDX table.
  checks::PairSet applied;
  AppliedChangesFile applied_changes{{}};
};

// The driver's first steps: the staged copies, the encounter checks, the
// source check, the IDX rewrite and the first pass of applied_changes.txt.
Result<StagedRewrite, ExportError> stage_and_rewrite_idx(const std::filesystem::path& staging,
                                                         const ExportInputs& inputs);

}  // namespace kavrin::exports
