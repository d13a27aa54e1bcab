#include "journal/saved_operations.h"

#include <algorithm>
#include <system_error>

#include "journal/record_file.h"
#include "journal/run_metadata.h"
#include "platform/utf8.h"
#include "storage/identifier.h"
#include "storage/journal_lock.h"

namespace kavrin::journal {

namespace {

bool link_ok(const std::optional<std::string>& link, std::string_view own_key) {
  return !link || (storage::is_valid_id(*link, "idk_") && *link != own_key);
}

// The fourth "/"-separated part of a run control path: its run identifier.
std::string_view run_id_of_path(std::string_view path) {
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    pos = path.find('/', pos);
    if (pos == std::string_view::npos) return {};
    ++pos;
  }
  return path.substr(pos, path.find('/', pos) - pos);
}

}  // namespace

std::filesystem::path request_path(const std::filesystem::path& run_folder, std::string_view key) {
  std::string name(key);
  name += ".request";
  return run_folder / name;
}

Result<SavedOperation, JournalError> read_saved_operation(const std::filesystem::path& run_folder,
                                                          std::string_view key) {
  if (!storage::is_valid_id(key, "idk_")) return err(JournalError::Invalid);
  SavedOperation op = KAVRIN_TRY(read_record_file<SavedOperation>(request_path(run_folder, key), 1));
  const auto damaged = err(JournalError::Damaged);
  if (op.format != 4 || op.request.operation_key != key) return damaged;
  if (!validate_saved_request(op.request)) return damaged;
  if (op.result && op.result->size() > kMaxStoredResult) return damaged;
  if (!link_ok(op.recovery_of, key) || !link_ok(op.next_recovery, key)) return damaged;
  if (op.recovery_of && op.request.kind != OperationKind::Recovery) return damaged;
  if (op.next_recovery && op.request.kind != OperationKind::Pass && op.request.kind != OperationKind::Recovery)
    return damaged;
  return op;
}

Result<void, JournalError> write_saved_operation(const std::filesystem::path& run_folder,
                                                 const SavedOperation& op, platform::FileSystem& fs) {
  return write_record_file(request_path(run_folder, op.request.operation_key), op, fs);
}

Result<std::vector<std::string>, JournalError> list_saved_requests(const std::filesystem::path& run_folder) {
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  std::vector<std::string> keys;
  std::error_code ec;
  std::filesystem::directory_iterator it(run_folder, ec);
  if (ec) return err(JournalError::SaveFailed);
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return err(JournalError::SaveFailed);
    const std::string name = it->path().filename().string();
    const std::size_t dot = name.rfind('.');
    // A name whose only dot is its first character, and "..", have no extension.
    if (dot == std::string::npos || dot == 0 || name == "..") continue;
    if (std::string_view(name).substr(dot + 1) != "request") continue;
    std::string stem = name.substr(0, dot);
    if (!platform::is_valid_utf8(stem) || !storage::is_valid_id(stem, "idk_")) return err(JournalError::Damaged);
    keys.push_back(std::move(stem));
  }
  if (ec) return err(JournalError::SaveFailed);
  std::sort(keys.begin(), keys.end());
  return keys;
}

Result<std::optional<std::uint32_t>, JournalError> run_recovery_generation(
    const std::filesystem::path& run_folder) {
  using Gen = std::optional<std::uint32_t>;
  RunMetadata meta = KAVRIN_TRY(read_run_metadata(run_folder));
  if (meta.origin == RunOrigin::Discovered) {
    if (!meta.recovery_generation) return err(JournalError::RecoveryMismatch);
    return meta.recovery_generation;
  }
  SavedOperation reservation = KAVRIN_TRY(read_saved_operation(run_folder, meta.creation_key));
  if (reservation.request.kind != OperationKind::Reservation) return err(JournalError::Damaged);
  Gen body = KAVRIN_TRY(recovery_generation_of(reservation.request.body));
  const Gen& saved = reservation.request.recovery_generation;
  if (!meta.recovery_generation) {
    if (!body && !saved) return Gen();
    return err(JournalError::RecoveryMismatch);
  }
  if (saved != meta.recovery_generation || body != meta.recovery_generation)
    return err(JournalError::RecoveryMismatch);
  return meta.recovery_generation;
}

Result<SavedOperation, JournalError> save_request(const std::filesystem::path& run_folder, SavedRequest request,
                                                  const std::optional<std::string>& recovery_of,
                                                  platform::FileSystem& fs) {
  const auto mismatch = err(JournalError::Mismatch);
  RunMetadata meta = KAVRIN_TRY(read_run_metadata(run_folder));
  if (meta.origin == RunOrigin::Discovered && request.kind != OperationKind::Close) return mismatch;
  std::optional<std::uint32_t> gen = KAVRIN_TRY(run_recovery_generation(run_folder));
  if (request.kind == OperationKind::Reservation && !request.recovery_generation)
    return err(JournalError::Invalid);
  if (request.recovery_generation != gen) return mismatch;
  std::optional<std::uint32_t> body_gen = KAVRIN_TRY(recovery_generation_of(request.body));
  if (body_gen != request.recovery_generation) return err(JournalError::RecoveryMismatch);
  switch (request.kind) {
    case OperationKind::Reservation:
      if (request.operation_key != meta.creation_key) return mismatch;
      break;
    case OperationKind::Renew:
    case OperationKind::Resume:
    case OperationKind::Close:
      if (!meta.run_id || run_id_of_path(request.path) != *meta.run_id) return mismatch;
      break;
    case OperationKind::Pass:
    case OperationKind::Recovery:
      break;
  }
  auto existing = read_saved_operation(run_folder, request.operation_key);
  if (existing) {
    if (existing->request == request && (!recovery_of || existing->recovery_of == recovery_of))
      return std::move(existing).value();
    return mismatch;
  }
  if (existing.error() != JournalError::NotFound) return err(existing.error());
  if (request.versions != meta.versions) return mismatch;
  if (request.analysis_id) {
    const bool held = std::any_of(meta.analysis_ids.begin(), meta.analysis_ids.end(),
                                  [&](const auto& entry) { return entry.second == *request.analysis_id; });
    if (!held) return mismatch;
  }
  SavedOperation op;
  op.request = std::move(request);
  op.recovery_of = recovery_of;
  KAVRIN_TRY(write_saved_operation(run_folder, op, fs));
  return op;
}

Result<SavedOperation, JournalError> save_request_locked(const std::filesystem::path& run_folder,
                                                         SavedRequest request, platform::FileSystem& fs) {
  KAVRIN_TRY(validate_saved_request(request));
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  return save_request(run_folder, std::move(request), std::nullopt, fs);
}

Result<void, JournalError> record_job_id(const std::filesystem::path& run_folder, std::string_view key,
                                         std::string_view job_id, platform::FileSystem& fs) {
  if (!storage::is_valid_id(job_id, "job_")) return err(JournalError::Invalid);
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  SavedOperation op = KAVRIN_TRY(read_saved_operation(run_folder, key));
  if (op.job_id && *op.job_id != job_id) return err(JournalError::Mismatch);
  op.job_id = std::string(job_id);
  return write_saved_operation(run_folder, op, fs);
}

}  // namespace kavrin::journal
