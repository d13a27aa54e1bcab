#include "exports/claim_rewrite.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "checks/approved_decisions.h"
#include "checks/encounters.h"
#include "checks/grouper_regrouper.h"
#include "checks/stay_fixes.h"
#include "exports/export_selection.h"
#include "exports/internal/private_file.h"
#include "exports/nhso_preaudit.h"
#include "exports/pdf_report.h"
#include "exports/proposal_labels.h"
#include "exports/source_check.h"
#include "exports/summary_workbook.h"
#include "ingest/ingest_limits.h"
#include "ingest/record_builder.h"
#include "ingest/table_bytes.h"
#include "ingest/table_kinds.h"
#include "ingest/table_reader.h"
#include "ingest/table_writer.h"
#include "platform/utf8.h"
#include "storage/protected_file.h"

namespace kavrin::exports {
namespace {

using platform::display_path;

// The export folder while it is built, inside the staging folder.
constexpr std::string_view kReadyFolderName = "export";

// A claim set read afresh from the staging folder.
ingest::FileSet read_staged_tables(const std::filesystem::path& staging, const ingest::IngestLimits& limits) {
  ingest::FileSet set{limits};
  std::uint64_t budget = set.limits.max_entries;
  set.add_path(staging, budget);
  return set;
}

// Plain copies of the source files under their bare file names; a protected
// cache file is stored unprotected.
// Source files are read under the per-file limit.
Result<void, ExportError> stage_sources(const std::filesystem::path& staging,
                                        const std::map<std::string, std::filesystem::path>& sources,
                                        std::uint64_t file_limit, platform::FileSystem& fs) {
  for (const auto& [kind, path] : sources) {
    const std::filesystem::path name = path.filename();
    if (name.empty()) continue;
    // Only a claim-table name is read back as a table and packed into the
    // archive; any other name would silently drop the table from the export.
    if (!is_table_file(name))
      return Err{ExportError::with_context(fmt::format("staging {}", display_path(path)),
                                           "not a claim-table file name")};
    auto content = storage::read_protected_file(path, file_limit);
    if (!content) return Err{ExportError::with_context(fmt::format("reading {}", display_path(path)),
                                                       content.error().message())};
    // Named with the file that could not be written: on a full disk that
    // is the staging copy, not the source.
    auto written = internal::write_private_file(fs, staging / name, content->bytes);
    if (!written)
      return Err{ExportError::with_context(
          fmt::format("staging {} as {}", display_path(path), display_path(staging / name)), written.error())};
  }
  return {};
}

// The IDX table file of the staging folder: the first .txt one in path
// order, else the first.
Result<std::filesystem::path, ExportError> choose_idx_file(const std::filesystem::path& staging) {
  const ExportError none = ExportError::of(fmt::format("no IDX file in {}", display_path(staging)));
  std::error_code ec;
  std::filesystem::directory_iterator listing(staging, ec);
  if (ec) return Err{none};
  std::vector<std::filesystem::path> paths = collect_paths(idx_files_in(std::move(listing)));
  if (paths.empty()) return Err{none};
  sort_paths(paths);
  for (const std::filesystem::path& p : paths)
    if (ingest::has_extension(p, "txt")) return p;
  return paths.front();
}

Result<IdxTable, ExportError> read_idx_table(const std::filesystem::path& path, const ingest::IngestLimits& limits) {
  const std::string shown = display_path(path);
  // With the file's bytes: the rows no change touches go back as they were.
  auto read = ingest::read_table_for_rewrite(path, limits, limits.max_file_bytes);
  if (!read || read->columns.empty()) return Err{ExportError::of(fmt::format("{}: IDX has no header row", shown))};
  const std::optional<IdxColumns> columns = find_idx_columns(read->columns);
  if (!columns) return Err{ExportError::of(fmt::format("{}: IDX is missing one of AN / DIAG / DXTYPE", shown))};
  return IdxTable(*read, *columns);
}

ExportError table_write_error(const ingest::TableWriteError& e) {
  ExportError error = ExportError::of(e.text);
  if (e.cause) error.chain.push_back(e.cause->to_string());
  if (!e.thai.empty()) error.thai_chain = {e.thai};
  return error;
}

// Gives the outcomes whose procedures moved the admission's procedure list
// and claim evidence as the staged tables now give them.
Result<void, ExportError> refresh_stay_fix_outcomes(const std::filesystem::path& staging,
                                                    const ingest::IngestLimits& limits,
                                                    const grouper::CodeTable& codes,
                                                    std::vector<checks::StayFixOutcome>& outcomes) {
  bool needed = false;
  for (const checks::StayFixOutcome& o : outcomes) needed = needed || !o.moved_procedures.empty() || o.claim_evidence;
  if (!needed) return {};
  const ingest::FileSet again = read_staged_tables(staging, limits);
  if (auto readable = check_source_readable(again); !readable) return Err{ExportError::of(readable.error())};
  const ingest::RecordSet records = ingest::build_records(again, codes);
  for (checks::StayFixOutcome& o : outcomes) {
    if (o.moved_procedures.empty()) continue;
    for (const records::Record& r : records.records) {
      if (r.an != o.finding.an) continue;
      o.procedures = r.procedures;
      o.claim_evidence = r.claim_evidence;
      break;
    }
  }
  return {};
}

}  // namespace

Result<StagedRewrite, ExportError> stage_and_rewrite_idx(const std::filesystem::path& staging,
                                                         const ExportInputs& inputs) {
  platform::FileSystem& fs = inputs.file_system();
  KAVRIN_TRY(stage_sources(staging, inputs.source_files, inputs.limits.max_file_bytes, fs));

  StagedRewrite out;
  out.tables = read_staged_tables(staging, inputs.limits);
  // The encounter checks see the tables as analysed (the IDX rewrite comes
  // later, and the stay fixes never touch IDX). They run before the source
  // check builds the records, so that the room their row copies take is
  // free again when the records need it. Each finding is a row of the
  // pre-audit sheet: a list the sheet cannot hold ends the export before it
  // is built.
  const std::uint64_t finding_rows = preaudit_finding_rows(inputs.results);
  auto findings =
      checks::check_encounters_within(out.tables, finding_rows < kPreauditMaxRows ? kPreauditMaxRows - finding_rows : 0);
  if (!findings) return Err{ExportError::of(preaudit_overflow_text(findings.error().stays))};
  out.findings = std::move(findings).value();
  out.selected_stay_fixes = accepted_stay_fixes(out.findings, inputs.stay_fixes);
  auto refreshed = check_source_unchanged(out.tables, inputs.results, inputs.codes);
  if (!refreshed) return Err{ExportError::of(refreshed.error())};
  out.results = std::move(refreshed).value();
  if (out.selected_stay_fixes.empty()) out.tables = ingest::FileSet();

  for (const checks::SelectedChange& change : checks::final_code_lists(out.results, inputs.ticks)) {
    const auto [row, index] = change.pair;
    if (row >= out.results.size() || index >= out.results[row].suggestions.size()) continue;
    const records::Suggestion& s = out.results[row].suggestions[index];
    out.proposals.push_back({row, index, &s, s.kind, false});
  }

  out.idx_path = KAVRIN_TRY(choose_idx_file(staging));
  IdxTable idx = KAVRIN_TRY(read_idx_table(out.idx_path, inputs.limits));
  out.removed = apply_proposals(idx, out.proposals);
  // Written even when nothing changed: the archive holds the table as the
  // export wrote it.
  if (auto written = ingest::write_table_file(fs, out.idx_path, idx.to_table()); !written)
    return Err{table_write_error(written.error())};

  out.applied_changes = AppliedChangesFile(staging / kAppliedChangesFileName, fs);
  KAVRIN_TRY(out.applied_changes.append(applied_changes_text(out.proposals, out.removed, inputs.mock)));
  for (const ProposalEntry& p : out.proposals)
    if (p.applied) out.applied.emplace(p.row, p.suggestion_index);
  return out;
}

Result<ExportOutcome, ExportError> rewrite_and_export(const std::filesystem::path& staging, std::string_view stamp,
                                                      const ExportInputs& inputs) {
  StagedRewrite staged = KAVRIN_TRY(stage_and_rewrite_idx(staging, inputs));
  platform::FileSystem& fs = inputs.file_system();

  const std::vector<checks::EncounterFinding>& findings = staged.findings;
  std::vector<checks::StayFixOutcome> outcomes;
  if (!staged.selected_stay_fixes.empty()) {
    auto applied = checks::apply_stay_timing_fixes(fs, staged.tables, staged.selected_stay_fixes);
    if (!applied) {
      const checks::StayFixError& e = applied.error();
      ExportError error = ExportError::with_context(e.context, e.cause);
      if (!e.thai.empty()) error.thai_chain = {e.thai};
      return Err{std::move(error)};
    }
    outcomes = std::move(applied).value();
    KAVRIN_TRY(staged.applied_changes.append(stay_fix_section(outcomes)));
  }
  // The tables as read are not needed beyond the stay fixes; the workbook
  // and the report of a large set need the room.
  staged.tables = ingest::FileSet();
  KAVRIN_TRY(staged.applied_changes.append(audit_section(staged.results)));
  KAVRIN_TRY(refresh_stay_fix_outcomes(staging, inputs.limits, inputs.codes, outcomes));

  std::optional<checks::GrouperRegrouper> regrouper;
  if (inputs.tables) regrouper.emplace(*inputs.tables);
  const SummaryInputs summary{.results = staged.results,
                              .ticks = inputs.ticks,
                              .applied = staged.applied,
                              .stay_fixes = {findings, outcomes, &inputs.stay_fixes},
                              .codes = inputs.codes,
                              .mock = inputs.mock,
                              .cancelled = inputs.cancelled,
                              .grouper = regrouper ? &*regrouper : nullptr,
                              .catalog = inputs.catalog,
                              .reader_text = inputs.reader_text};
  if (auto written = write_summary_xlsx(staging / "summary.xlsx", summary, fs); !written) {
    const XlsxError& e = written.error();
    return Err{e.context.empty() ? ExportError::of(e.cause) : ExportError::with_context(e.context, e.cause)};
  }

  const std::optional<std::filesystem::path> root = exports_root();
  if (!root) return Err{no_user_folder_error()};
  // The export folder is built whole, every file synced, inside the staging
  // folder, and only then moved under its final name: a failure or a kill
  // before the move leaves nothing in the exports folder.
  const std::filesystem::path ready = staging / kReadyFolderName;
  if (::mkdir(ready.c_str(), 0700) != 0)
    return Err{ExportError::with_context(fmt::format("creating {}", display_path(ready)),
                                         std::error_code(errno, std::generic_category()).message())};
  const std::string zip_name = fmt::format("export_{}.zip", stamp);
  KAVRIN_TRY(write_export_zip(staging, ready / zip_name, fs));
  KAVRIN_TRY(copy_beside_archive(staging, ready, fs));

  auto report = write_pdf_report(staged.results, staged.applied, outcomes, inputs.codes, inputs.mock,
                                 inputs.cancelled, inputs.tables, stamp, inputs.catalog, inputs.reader_text);
  if (!report) return Err{ExportError::of(report.error())};
  const std::string pdf_name = fmt::format("chart_{}.pdf", stamp);
  if (*report) {
    const std::filesystem::path pdf = ready / pdf_name;
    if (auto written = internal::write_private_file(fs, pdf, **report, internal::Sync::Yes); !written)
      return Err{ExportError::with_context(fmt::format("writing {}", display_path(pdf)), written.error())};
  }
  // The folder's own entries reach the disk before it is moved.
  if (auto synced = fs.fsync_dir(ready); !synced)
    return Err{ExportError::with_context(fmt::format("writing {}", display_path(ready)), synced.error())};
  const std::filesystem::path folder =
      KAVRIN_TRY(publish_export_dir(ready, *root, fmt::format("export_{}", stamp), fs));

  ExportOutcome outcome;
  outcome.zip_path = folder / zip_name;
  outcome.summary_path = folder / "summary.xlsx";
  if (*report) outcome.report_path = folder / pdf_name;
  outcome.applied_count = staged.applied.size();
  return outcome;
}

}  // namespace kavrin::exports
