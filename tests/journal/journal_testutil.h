// Fixtures and action helpers of the journal tests: a private per-user
// folder, fixed identifiers, and requests of each kind on a small run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "journal/run_folders.h"
#include "journal/run_metadata.h"
#include "journal/saved_request.h"
#include "platform/temp_env.h"
#include "records/versions.h"
#include "storage/journal_error.h"

namespace kavrin::journal::testing {

// The identifier with `prefix` whose number is `n` (distinct n, distinct ids).
std::string id(std::string_view prefix, std::uint64_t n);

records::Versions versions();

// "ok", or the name of the journal error a result carries.
template <class R>
std::string kind_of(const R& r) {
  return r ? "ok" : std::string(storage::journal_error_name(r.error()));
}

inline constexpr std::uint32_t kGeneration = 7;
inline constexpr std::int64_t kCreatedAt = 1'700'000'000;
inline constexpr std::int64_t kDeadline = kCreatedAt + 604'800;

// A body that carries `generation` (none: no member).
std::string body_with(std::optional<std::uint32_t> generation, std::string_view extra = "1");

SavedRequest pass_request(std::uint64_t key, std::uint64_t analysis, std::uint32_t slot_index = 0,
                          std::string_view extra = "1");
SavedRequest recovery_request(std::uint64_t key, std::uint64_t analysis, std::uint32_t slot_index = 0);
SavedRequest control_request(OperationKind kind, std::uint64_t key, std::string_view run_id);

// Raw bytes of every file of a folder, by name.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder);
// The plain JSON of every journal file of a folder (others as raw bytes).
std::map<std::string, std::string> decoded(const std::filesystem::path& folder);
// Names in the folder that are temporary files of a journal write.
std::vector<std::string> temp_files(const std::filesystem::path& folder);

// A per-user folder of its own and a run in it.
class JournalEnv {
 public:
  JournalEnv();
  const std::filesystem::path& journal_dir() const { return journal_dir_; }
  std::filesystem::path run_folder(std::uint64_t key = 1) const { return journal_dir_ / id("idk_", key); }

  // A run of two admissions (client references ref 1 and 2), created.
  RunJournal create(std::uint64_t key = 1);
  // The same, with sources recorded and the reservation recorded (run 1,
  // analyses 1 and 2).
  RunJournal reserve(std::uint64_t key = 1);
  static SourceMap sources();
  static StringMap analysis_ids();

 private:
  testenv::TempUserEnv env_;
  std::filesystem::path journal_dir_;
};

}  // namespace kavrin::journal::testing
