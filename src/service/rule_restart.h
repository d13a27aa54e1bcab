// The local side of a rule restart: a reserved run (the parent) is replaced
// by a new run (the restart) that covers the same admissions under another
// version block and names the parent in its reservation, which makes the
// service reserve it free of charge. Nothing is sent here; the restart's
// saved reservation goes out like any other.
//
// Every step first looks for what an earlier, interrupted call left behind
// and checks it, so a call after a crash continues the same restart under
// the same creation key instead of preparing a second one.
#pragma once

#include <cstdint>
#include <filesystem>

#include "journal/run_journal.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "records/versions.h"
#include "service/service_error.h"

namespace kavrin::service {

// Prepares (or reopens) the restart of the run in `parent_folder` under
// `versions`, at the time `now` (Unix seconds):
// - the parent must record a run_id and an absolute_until (Journal
//   Mismatch otherwise: only a reserved run can be restarted);
// - at or after the parent's absolute_until, only a restart already
//   prepared in time is reopened: without a link, or with a link whose
//   restart folder does not exist, the result is Api deadline_exceeded,
//   status 409, delay 0, made locally, and nothing is written;
// - under the parent's lock, "rule-restart.link" is written once with a new
//   idk_ key and the versions, or the existing link must be of format 4,
//   these versions and a valid key (Journal Mismatch);
// - the restart folder named by the key is created with its saved
//   reservation (the client references of the parent's sources in
//   ascending order, the versions, the parent's recovery generation, the
//   parent's run_id as restart_from), or reopened and checked against the
//   parent (Journal Mismatch; an unreadable body Journal Damaged);
// - set_restart_parent records the parent's key and absolute_until.
// A parent without any recovery generation: JournalPredatesServer. Other
// journal failures: Journal with their kind. Nothing is ever deleted.
Result<journal::RunJournal, ServiceError> prepare_rule_restart(
    const std::filesystem::path& journal_dir, const std::filesystem::path& parent_folder,
    const records::Versions& versions, std::int64_t now, platform::FileSystem& fs = platform::real_file_system());

}  // namespace kavrin::service
