// The export of an analysed claim: the claim tables with the approved codes
// and the chosen stay-timing fixes written back, packed in a ZIP archive in a
// new export folder, and beside the archive the summary workbook, the list
// of applied changes and, when there is something to report, the PDF report.
//
// All work happens on copies in a staging folder of the per-user folder
// (never a shared temporary folder), held by this process and removed at
// the end whatever the outcome (staging_folder.h); the source files are only
// ever read. Folders are created 0700, files 0600. Runs on the caller's
// thread; no threads.
//
// An export appears whole or not at all: every file of the export folder is
// written and synced in a folder inside the staging folder, which is then
// moved into "exports" under its final name (never replacing a folder) and
// "exports" synced. A failure or a kill at any moment leaves nothing under
// "exports" for that export.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "checks/approved_pairs.h"
#include "checks/claim_findings.h"
#include "equipment/catalog_bundle.h"
#include "exports/export_error.h"
#include "grouper/grouper_pack.h"
#include "grouper/grouper_tables.h"
#include "ingest/ingest_limits.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "records/analysis_result.h"

namespace kavrin::exports {

// Everything an export reads; all borrowed for the call.
struct ExportInputs {
  // Table kind to the path of the file that was loaded for it (a file of the
  // unzip cache when the data came in an archive).
  const std::map<std::string, std::filesystem::path>& source_files;
  // The session's results; a row of `ticks` is a position in this list.
  std::span<const records::AnalysisResult> results;
  // The approved (row, suggestion index) pairs.
  const checks::PairSet& ticks;
  // The stay-fix keys the coder chose (checks::fix_key).
  const std::set<std::string, std::less<>>& stay_fixes;
  const grouper::CodeTable& codes;
  bool mock = false;
  // The run was cancelled: the results are partial.
  bool cancelled = false;
  // The loaded grouper; null when none is loaded.
  const grouper::GrouperTables* tables = nullptr;
  const equipment::CatalogPin& catalog;
  // Cleans texts written by the analysis service for the workbook and the
  // report; empty: shown as written.
  checks::ReaderText reader_text;
  // The limits under which the staged tables are read back (the usual ones;
  // a benchmark lifts them to reach sets beyond the record caps).
  ingest::IngestLimits limits{};
  // Every file the export writes goes through this seam; null: the real
  // file system (tests fail or kill its steps).
  platform::FileSystem* fs = nullptr;

  platform::FileSystem& file_system() const { return fs ? *fs : platform::real_file_system(); }
};

struct ExportOutcome {
  std::filesystem::path zip_path;
  // summary.xlsx beside the archive.
  std::filesystem::path summary_path;
  // None when there was nothing to report.
  std::optional<std::filesystem::path> report_path;
  // The approved proposals whose change was written into the IDX table.
  std::uint64_t applied_count = 0;
};

inline constexpr std::string_view kUnsupportedExportVersionText =
    "เปิดดูผลที่บันทึกไว้ได้ แต่เวอร์ชันการวิเคราะห์หรือการตรวจสอบยังไม่รองรับการส่งออก "
    "การแก้ไขและการเลือกในหน้านี้จะไม่ถูกบันทึก กรุณาใช้โปรแกรมรุ่นที่รองรับผลชุดนี้";

// True when every result carries versions of the cloud review, or carries
// none and has no proposal (true for an empty list).
bool results_use_cloud_review(std::span<const records::AnalysisResult> results);
ExportError unsupported_export_version_error();

// The refusal of an export when no per-user folder can be determined: the
// "store unavailable" text of the local store.
ExportError no_user_folder_error();

// "%Y%m%d_%H%M%S" of `when` in local time.
std::string export_stamp(std::time_t when);

// Runs an export stamped with the local time now. Outside mock mode results
// that fail results_use_cloud_review refuse it before anything is created;
// without a per-user folder it is refused with the "store unavailable" text
// and nothing is written.
Result<ExportOutcome, ExportError> export_results(const ExportInputs& inputs);
// The same with a given stamp (fifteen characters, "YYYYMMDD_HHMMSS").
Result<ExportOutcome, ExportError> export_results_stamped(const ExportInputs& inputs, std::string_view stamp);

// The folders "staging" and "exports" of the per-user folder; none without
// one. Create nothing.
std::optional<std::filesystem::path> staging_root();
std::optional<std::filesystem::path> exports_root();

// Creates `root` (and its missing parents, 0700), then a new folder in it
// named `base`, or `base`_1 ... `base`_9999 when taken; gives its path.
// Errors: "creating {path}" above the system error, or "no unused export
// directory is available".
Result<std::filesystem::path, ExportError> choose_export_dir(const std::filesystem::path& root,
                                                             std::string_view base);

// Writes the ZIP archive of the claim-table files of `staging` (regular files
// only, no subfolders) at `archive`, synced: entries named by the bare file
// name in byte order, deflated, dated 1980-01-01 00:00:00.
Result<void, ExportError> write_export_zip(const std::filesystem::path& staging, const std::filesystem::path& archive,
                                           platform::FileSystem& fs = platform::real_file_system());

// Copies the regular files of `staging` that are not claim tables into
// `folder` (0600, replacing a file of the same name, each synced), in path
// order.
Result<void, ExportError> copy_beside_archive(const std::filesystem::path& staging,
                                              const std::filesystem::path& folder,
                                              platform::FileSystem& fs = platform::real_file_system());

// Moves the finished folder `ready` into `root` (made with its parents,
// 0700) as `base`, or `base`_1 ... `base`_9999 when taken, never replacing
// a folder, and syncs `root`; gives the folder's new path. `ready` and
// `root` must lie on one file system, and `ready`'s files and entries must
// already be synced. When `root` cannot be synced the folder is moved back
// to `ready`. Errors: "creating {path}" above the system error, or "no
// unused export directory is available".
Result<std::filesystem::path, ExportError> publish_export_dir(const std::filesystem::path& ready,
                                                              const std::filesystem::path& root,
                                                              std::string_view base,
                                                              platform::FileSystem& fs = platform::real_file_system());

}  // namespace kavrin::exports
