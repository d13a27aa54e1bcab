// Where the run folders of the request journal live.
#pragma once

#include <filesystem>

#include "platform/result.h"
#include "storage/journal_error.h"

namespace kavrin::storage {

// The folder "request-journals" of the per-user folder; StoreUnavailable
// when no per-user folder can be located. Creates nothing.
Result<std::filesystem::path, JournalError> request_journals_dir();

}  // namespace kavrin::storage
