/*
 * Builds records and suggestions in memory, answers grouping requests from fixed maps, and puts
 * table files on disk. A record handed to FakeRegrouper::group is reduced to its code set key,
 * which selects an answer stored beforehand or the fallback. Separately, ScratchDir, write_file
 * and load_set turn text into a folder and then into a FileSet.
 */
#include "checks/checks_testutil.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "ingest/claim_fields.h"

namespace kavrin::checks::testing {

records::Record make_record(const Dx& diagnoses, std::vector<std::string> procedures) {
  records::Record r;
  r.an = "AN1";
  for (const auto& [code, dtype] : diagnoses) r.diagnoses.push_back({code, dtype, std::nullopt});
  for (std::string& p : procedures) r.procedures.push_back({std::move(p), std::nullopt});
  return r;
}

Dx diagnoses_of(const records::Record& record) {
  Dx out;
  for (const records::Diagnosis& d : record.diagnoses) out.emplace_back(d.code, d.dtype);
  return out;
}

records::Suggestion make_suggestion(std::string kind, std::optional<std::string> current,
                                    std::string proposed, double delta, std::string confidence) {
  records::Suggestion s;
  s.record_an = "AN1";
  s.kind = std::move(kind);
  s.current_code = std::move(current);
  s.proposed_code = std::move(proposed);
  s.delta_adjrw = delta;
  s.confidence = std::move(confidence);
  s.valid = true;
  return s;
}

std::string code_set_key(const records::Record& record) {
  std::string principal;
  std::vector<std::string> secondary;
  for (const records::Diagnosis& d : record.diagnoses) {
    std::string c = ingest::normalize_code(d.code);
    if (d.dtype == records::kPrincipalDiagnosis) {
      if (!principal.empty()) principal += ',';
      principal += c;
    } else {
      secondary.push_back(std::move(c));
    }
  }
  // Sorting gives records that differ only in secondary code order the same answer. Duplicates are
  // kept, so a repeated code makes a different key.
  std::sort(secondary.begin(), secondary.end());
  std::string key = principal + "|";
  for (std::size_t i = 0; i < secondary.size(); ++i) key += (i ? "," : "") + secondary[i];
  return key;
}

std::optional<std::string> FakeRegrouper::secondary_code_refusal(const records::Record&,
                                                                 std::string_view code) const {
  // Only the asked code is normalised here, so a key of refused_codes that is not in normalised
  // form is not found.
  const auto it = refused_codes.find(records::normalize_code(code));
  if (it == refused_codes.end()) return std::nullopt;
  return it->second;
}

Result<Regrouping, std::string> FakeRegrouper::group(const records::Record& record) const {
  // Counted before the lookup, so calls that end in the fallback are included.
  ++calls;
  auto it = answers.find(code_set_key(record));
  return it != answers.end() ? it->second : fallback;
}

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  // The process id separates parallel test processes and the counter separates folders within one.
  // A leftover folder under a reused id is cleared before use.
  path_ = std::filesystem::path(KAVRIN_BINARY_DIR) / "test-scratch" /
          ("checks-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // The error_code overload reports a failed removal without throwing; an exception leaving a
  // destructor would end the process.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ingest::FileSet load_set(const std::filesystem::path& dir) {
  ingest::FileSet set;
  std::uint64_t budget = set.limits.max_entries;
  set.add_path(dir, budget);
  return set;
}

}  // namespace kavrin::checks::testing
