// An opened run folder and the stop cell shared by everything that works on
// the run, and the checks the service client makes against a run's records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/run_metadata.h"
#include "platform/result.h"
#include "storage/journal_error.h"

namespace kavrin::journal {

// Why a run may send no further request: reason 2 when the journal predates
// the service's state; reason 1 with the generation the service named as
// detail (reason 0 when it named none) when the service was restored.
struct HaltReason {
  std::uint32_t reason = 0;
  std::uint32_t detail = 0;
  friend bool operator==(const HaltReason&, const HaltReason&) = default;
};

// Set at most once, never cleared. Thread-safe.
class RunHalt {
 public:
  // Keeps the first reason recorded; later ones are dropped.
  void record(std::uint32_t reason, std::uint32_t detail);
  std::optional<HaltReason> get() const;

 private:
  mutable std::mutex mu_;
  std::optional<HaltReason> halt_;
};

// An opened run: its folder and its halt cell. Copies share the one cell;
// each opening or creation of a run folder makes a new, empty one.
struct RunJournal {
  std::filesystem::path folder;
  std::shared_ptr<RunHalt> halt = std::make_shared<RunHalt>();
};

// The client references of a request on a run: 1 to 10,000, each a key of
// the run's analysis identifiers, none twice, and the map not empty.
// Otherwise Invalid.
Result<void, JournalError> check_client_ref_list(const StringMap& analysis_ids,
                                                 const std::vector<std::string>& client_refs);

}  // namespace kavrin::journal
