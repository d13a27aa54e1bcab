// Helpers of the export tests: a small claim set written as table files, the
// analysed results of such a set, the inputs of an export over it, and
// outside programs run with their output captured.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "checks/approved_pairs.h"
#include "equipment/catalog_bundle.h"
#include "exports/export_archive.h"
#include "grouper/grouper_pack.h"
#include "platform/run_command.h"
#include "records/analysis_result.h"
#include "records/suggestion.h"

namespace kavrin::exports::testing {

using Files = std::map<std::string, std::string>;  // file name to bytes

// The local time stamp the export tests give their exports.
inline constexpr std::string_view kStamp = "20240131_093000";

// The per-user folder of the test (each test sets its own).
std::filesystem::path user_dir();

// One admission "1" of patient H1 (5 to 8 January 2024) with the diagnoses
// J18.9 (principal) and A41.9, one charge and its patient row.
Files small_claim();

// Writes the files into `dir` (created when missing).
void write_files(const std::filesystem::path& dir, const Files& files);
// The bytes of every file of `dir` (one level), by file name.
Files read_folder(const std::filesystem::path& dir);

// The claim set of `dir` as an analysis reads it: its sources and one
// result per admission, with the cloud-review versions.
struct Analysed {
  std::map<std::string, std::filesystem::path> sources;
  std::vector<records::AnalysisResult> results;
};
Analysed analyse(const std::filesystem::path& dir);

records::Suggestion proposal_of(std::string an, std::string kind, std::optional<std::string> current,
                                std::string proposed, double delta, std::string evidence);

// The owned inputs of one export (no grouper: nothing is regrouped).
struct ExportCase {
  Analysed claim;
  checks::PairSet ticks;
  std::set<std::string, std::less<>> stay_fixes;
  grouper::CodeTable codes;
  bool mock = false;
  equipment::CatalogPin pin;

  ExportInputs inputs() const;
};

using testenv::CommandOutput;
using testenv::run_command;
std::string quoted(const std::filesystem::path& path);

// "unzip -Z -T" of an archive: one (method, date, name) per entry, in order.
struct ZipEntry {
  std::string method;
  std::string date;
  std::string name;
  friend bool operator==(const ZipEntry&, const ZipEntry&) = default;
};
std::vector<ZipEntry> zip_listing(const std::filesystem::path& archive);
// One entry's bytes ("unzip -p").
std::string zip_member(const std::filesystem::path& archive, std::string_view name);

// The folders directly inside `dir` (none when it does not exist).
std::vector<std::string> folder_names(const std::filesystem::path& dir);

}  // namespace kavrin::exports::testing
