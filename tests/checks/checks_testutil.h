// Small builders shared by the checks tests: records, proposals, results and
// a fake grouper whose answers are fixed per code set.
#pragma once

#include <atomic>
#include <filesystem>
#include <string_view>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checks/regrouper.h"
#include "ingest/file_set.h"
#include "records/analysis_result.h"
#include "records/record.h"
#include "records/suggestion.h"

namespace kavrin::checks::testing {

// (code, dtype) pairs.
using Dx = std::vector<std::pair<std::string, std::int32_t>>;

records::Record make_record(const Dx& diagnoses, std::vector<std::string> procedures = {});
Dx diagnoses_of(const records::Record& record);

records::Suggestion make_suggestion(std::string kind, std::optional<std::string> current,
                                    std::string proposed, double delta = 0.0,
                                    std::string confidence = "medium");

// The key of a record's code set: normalised principal codes in order, "|",
// then the normalised secondary codes sorted ("I10|E119,N185").
std::string code_set_key(const records::Record& record);

// Answers by code set key; unknown sets get `fallback`. Counts its calls.
class FakeRegrouper : public Regrouper {
 public:
  std::map<std::string, Result<Regrouping, std::string>> answers;
  Result<Regrouping, std::string> fallback = Regrouping{"", {"Err 9: unknown"}, 0, 0, false};
  mutable std::atomic<int> calls{0};
  // Normalised code to the warning the grouper gives it as a secondary
  // diagnosis, whatever the record.
  std::map<std::string, std::string> refused_codes;

  void set(const std::string& key, double adjrw, std::string drg = "01020", double rw = 1.0) {
    answers.insert_or_assign(key, Result<Regrouping, std::string>(Regrouping{std::move(drg), {}, rw, adjrw, true}));
  }
  Result<Regrouping, std::string> group(const records::Record& record) const override;
  std::optional<std::string> secondary_code_refusal(const records::Record& record,
                                                    std::string_view code) const override;
};

// A fresh folder under the build tree, removed with its content at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// The claim table set of the files in `dir`.
ingest::FileSet load_set(const std::filesystem::path& dir);

}  // namespace kavrin::checks::testing
