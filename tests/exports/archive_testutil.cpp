/*
 * Supports the export tests from both ends. A claim set is written to a folder, read back through
 * the ingest code and turned into one result per admission; a test then adds proposals and hands
 * the case over as export inputs. On the way out, archives are listed and unpacked with the unzip
 * program rather than with the project's own code, so a mistake in the archive writer cannot hide
 * itself. Folder listings are sorted or keyed by name, so that they can be compared directly.
 */
#include "exports/archive_testutil.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "evidence/version_tuples.h"
#include "ingest/file_set.h"
#include "ingest/record_builder.h"
#include "platform/user_dirs.h"

namespace kavrin::exports::testing {

// IDX.TXT has an upper-case extension while the others have a lower-case one, so a test also sees
// whether names are kept as they came.
Files small_claim() {
  return {
      {"IPD.txt", "HN|AN|DATEADM|TIMEADM|DATEDSC|TIMEDSC|DISCHS|DISCHT|WARDDSC\n"
                  "H1|1|20240105|1000|20240108|1200|1|1|W1\n"},
      {"IDX.TXT", "AN|DIAG|DXTYPE\n1|J18.9|1\n1|A41.9|2\n"},
      {"CHA.txt", "HN|AN|DATE|CHRGITEM|AMOUNT\nH1|1|20240108|11|300.00\n"},
      {"PAT.txt", "HCODE|HN|DOB|SEX\n10670|H1|19600101|1\n"},
  };
}

void write_files(const std::filesystem::path& dir, const Files& files) {
  std::filesystem::create_directories(dir);
  // Binary mode keeps line ends as given. The stream is a temporary, so each file is flushed and
  // closed before the next one is opened.
  for (const auto& [name, bytes] : files) std::ofstream(dir / name, std::ios::binary) << bytes;
}

Files read_folder(const std::filesystem::path& dir) {
  Files out;
  // A missing folder throws here, unlike in folder_names.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    out[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

Analysed analyse(const std::filesystem::path& dir) {
  ingest::FileSet set;
  std::uint64_t budget = set.limits.max_entries;
  set.add_path(dir, budget);
  // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. On an error the
  // test is marked failed and goes on with what was read.
  EXPECT_TRUE(set.errors().empty());
  Analysed out;
  out.sources = set.sources;
  for (records::Record& r : ingest::build_records(set, {}).records) {
    records::AnalysisResult result;
    // Without cloud-review versions an export outside mock mode would refuse results that have
    // proposals.
    result.analysis_versions = evidence::cloud_review();
    result.record = std::move(r);
    out.results.push_back(std::move(result));
  }
  return out;
}

records::Suggestion proposal_of(std::string an, std::string kind, std::optional<std::string> current,
                                std::string proposed, double delta, std::string evidence) {
  // The evidence references stay empty; a test that needs them sets them afterwards.
  records::Suggestion s;
  s.record_an = std::move(an);
  s.kind = std::move(kind);
  s.current_code = std::move(current);
  s.proposed_code = std::move(proposed);
  s.delta_adjrw = delta;
  s.evidence = std::move(evidence);
  s.confidence = "high";
  s.valid = true;
  return s;
}

ExportInputs ExportCase::inputs() const {
  // Designated initialisers must follow the order in which the members are declared.
  return ExportInputs{.source_files = claim.sources,
                      .results = claim.results,
                      .ticks = ticks,
                      .stay_fixes = stay_fixes,
                      .codes = codes,
                      .mock = mock,
                      .tables = nullptr,
                      .catalog = pin,
                      .reader_text = {}};
}

// Dereferenced without a check, so the environment must name a usable per-user folder at the time
// of the call.
std::filesystem::path user_dir() { return *platform::user_data_dir(); }

// Single quotes stop the shell from splitting or expanding the path; the path must not have a
// single quote of its own.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::vector<ZipEntry> zip_listing(const std::filesystem::path& archive) {
  const CommandOutput listed = run_command("unzip -Z -T " + quoted(archive));
  EXPECT_EQ(listed.status, 0) << listed.output;
  std::vector<ZipEntry> entries;
  std::istringstream lines(listed.output);
  std::string line;
  // Entry lines: permissions, version, system, size, flags, method, date, name.
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string perms, version, system, size, flags;
    ZipEntry e;
    // Skips the header and the totals. Entry lines begin with the file type of the permissions,
    // "-" for a regular file or "?" when unzip cannot tell it.
    if (line.empty() || (line[0] != '-' && line[0] != '?')) continue;
    // The name is read up to the first space, which is enough for the table names used here.
    if (fields >> perms >> version >> system >> size >> flags >> e.method >> e.date >> e.name) entries.push_back(e);
  }
  return entries;
}

std::string zip_member(const std::filesystem::path& archive, std::string_view name) {
  const CommandOutput member = run_command("unzip -p " + quoted(archive) + " '" + std::string(name) + "'");
  EXPECT_EQ(member.status, 0);
  return member.output;
}

std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  // With the error code, a folder that does not exist gives an empty range instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kavrin::exports::testing
