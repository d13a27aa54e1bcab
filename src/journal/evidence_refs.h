// Which client references of a run folder have committed evidence, read
// from the folder's file names alone.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "platform/result.h"
#include "storage/journal_error.h"

namespace kavrin::journal {

// The client references that have an "evidence-<ref>.commit". Names that
// are not valid text, do not begin with "evidence-" or end neither in
// ".commit" nor in ".json" (temporary files, "evidence.index") are ignored.
// A reference so named that is no ref_ identifier, or an evidence file
// without its commitment: Damaged. A folder that cannot be listed:
// SaveFailed.
kavrin::Result<std::set<std::string>, storage::JournalError> list_evidence_refs(
    const std::filesystem::path& run_folder);

}  // namespace kavrin::journal
