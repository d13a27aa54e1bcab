// The two journaled requests of a review pass: the pass itself (POST
// /v1/analyses/{id}/passes) and the recovery of a pass or recovery that
// ended without a usable result (POST /v1/analyses/{id}/recover). Both are
// only prepared here: checked, written into the run folder under a new
// operation key and returned; the journaled send delivers them later from
// the saved bytes. And the rule by which a job's echo belongs to the saved
// operation that asked for it.
//
// Thread-safe: several analysis workers may prepare requests in one run
// folder at once; every write holds the folder's journal.lock and every
// request gets its own random key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "journal/saved_request.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "protocol/request_bodies.h"
#include "protocol/service_enums.h"
#include "records/versions.h"
#include "service/service_error.h"

namespace kavrin::service {

// Journals a new pass of `payload` in slot (`slot_kind`, `slot_index`) of
// analysis `analysis_id` and returns the saved request. In this order, the
// first failure writing nothing: a payload that does not fit the slot (a
// proposal on a base or auxiliary slot, a correction on a correction slot;
// a treatment never) or a slot index out of range: Journal Invalid, before
// run.meta is read; run.meta unreadable: Journal with its kind, without
// versions: Journal Mismatch; versions that are not a supported stage-2
// block: Journal Invalid (every payload carries evidence); an analysis the
// run does not hold: Journal Mismatch; no committed evidence for it or
// undecodable: Journal Damaged; evidence bytes other than the committed
// ones, or committed under other versions: Journal Mismatch; no recovery
// generation recorded: JournalPredatesServer; then the key, the body and
// the locked save (Journal with its kind). Two calls journal two requests.
// The same as check_pass_request followed by journal_checked_pass.
Result<journal::SavedRequest, ServiceError> prepare_pass_request(
    const std::filesystem::path& run_folder, std::string_view analysis_id, std::uint32_t slot_index,
    protocol::SlotKind slot_kind, const protocol::PassPayload& payload,
    platform::FileSystem& fs = platform::real_file_system());

// What check_pass_request accepted: the version block from run.meta that
// the evidence was checked against and the pass is journaled under.
struct CheckedPass {
  records::Versions versions;
};

// The checks of prepare_pass_request before the recovery generation, with
// the same failures in the same order (payload and slot, run.meta, the
// committed evidence of the whole run and of this analysis). Writes
// nothing and holds the journal lock only where a read of the evidence has
// to be repeated under it (load_pass_evidence), so callers may run it
// outside their own locks and in parallel.
Result<CheckedPass, ServiceError> check_pass_request(const std::filesystem::path& run_folder,
                                                     std::string_view analysis_id, std::uint32_t slot_index,
                                                     protocol::SlotKind slot_kind,
                                                     const protocol::PassPayload& payload);

// The rest of prepare_pass_request: the recovery generation, the key, the
// body and the locked save. Requires: `checked` came from check_pass_request
// with these very arguments.
Result<journal::SavedRequest, ServiceError> journal_checked_pass(
    const std::filesystem::path& run_folder, std::string_view analysis_id, std::uint32_t slot_index,
    protocol::SlotKind slot_kind, const protocol::PassPayload& payload, const CheckedPass& checked,
    platform::FileSystem& fs = platform::real_file_system());

// Journals the recovery of operation `failed_key` (a pass or a recovery)
// and returns it: the failed operation's saved body under a new key, its
// slot, versions, generation and payload text unchanged byte for byte. The
// failed operation unreadable: Journal with its kind, of another kind:
// Journal Invalid; no recovery generation: JournalPredatesServer; a saved
// body that is not strict JSON with exactly the five members, or that
// disagrees with its saved request or with the run's current generation,
// or a saved request without analysis: Journal Damaged; the chain rules of
// save_recovery_request (a third link among them): Journal with its kind.
Result<journal::SavedRequest, ServiceError> prepare_recovery_request(
    const std::filesystem::path& run_folder, std::string_view failed_key,
    platform::FileSystem& fs = platform::real_file_system());

// True when an echoed job (from a job status or a downloaded result)
// belongs to `operation`: the operation records this job, its request this
// analysis and this slot (index within its kind's range), and the
// generation fits the request: 0 to 2 for a pass, 1 or 2 for a recovery,
// nothing for any other kind. Changes nothing.
[[nodiscard]] bool matches_job(const journal::SavedOperation& operation, std::string_view job_id,
                               std::string_view analysis_id, std::uint32_t slot_index, protocol::SlotKind slot_kind,
                               std::uint32_t generation);

}  // namespace kavrin::service
