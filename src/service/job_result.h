// The download of a finished pass or recovery job's result (GET
// /v1/jobs/{job_id}/result), kept in the operation's saved record so that a
// job's result is fetched (and charged) once: once a result is stored,
// every later call answers from the journal without a request, also after a
// restart, and the first result stored always wins.
//
// Thread-safe: analysis workers may fetch the same operation at once; the
// network exchange holds no lock, the store holds the folder's journal.lock
// while it re-reads and rewrites the one record.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/file_system.h"
#include "platform/result.h"
#include "protocol/downloaded_result.h"
#include "service/service_client.h"
#include "service/service_error.h"

namespace kavrin::service {

// The accepted result of journaled operation `operation_key`. In this
// order: the saved operation (Journal with the read's kind); a stored
// result is read back (unreadable: Journal Damaged), decoded
// (decode_result_payload, its failure unchanged) and returned without any
// request; no job recorded: Journal Mismatch; the GET through the plain
// loop (its failure unchanged, nothing stored); the download decoded (its
// failure unchanged, nothing stored); its stored text over 2 MiB: Journal
// Invalid, nothing stored; then, under the lock, stored when the record
// still names this job and holds no other text. When the record changed
// meanwhile, the result stored first is returned instead (Journal Mismatch
// when there is none). A stored result is never replaced or removed.
Result<protocol::DownloadedResult, ServiceError> fetch_job_result(
    const ServiceClient& client, const std::filesystem::path& run_folder, std::string_view operation_key,
    platform::FileSystem& fs = platform::real_file_system());

}  // namespace kavrin::service
