// The journal's crash script: the life of one run as steps that each
// perform one journal operation through a given file system (creating the
// run, recording its sources and reservation, saving and answering a pass,
// its recovery and two controls, indexing the controls). A step may be
// repeated: a completed one is confirmed, not done twice.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "journal/saved_request.h"
#include "platform/file_system.h"

namespace kavrin::journal::testing {

struct ScriptStep {
  const char* name;
  // Performs the step in the journal folder `dir`; true on success.
  std::function<bool(const std::filesystem::path& dir, platform::FileSystem& fs)> run;
  // True when the step's effect is in the run folder.
  std::function<bool(const std::filesystem::path& folder)> done;
};

// The steps, in order, on the run of creation key 1 (JournalEnv::run_folder()).
std::vector<ScriptStep> journal_script();

// The request each saved key of the script maps to, whenever it exists.
std::map<std::string, SavedRequest> journal_script_requests();

}  // namespace kavrin::journal::testing
