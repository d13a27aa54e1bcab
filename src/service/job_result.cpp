#include "service/job_result.h"

#include <optional>
#include <string>
#include <utility>

#include "journal/saved_operations.h"
#include "service/internal/journal_error_of.h"
#include "service/result_decoding.h"
#include "storage/journal_lock.h"

namespace kavrin::service {
namespace {

using storage::JournalError;

using internal::journal_error;

// The stored result of `op`, read back and held to the operation again.
Result<protocol::DownloadedResult, ServiceError> stored_result(const journal::SavedOperation& op) {
  auto stored = protocol::DownloadedResult::deserialize(*op.result);
  if (!stored) return err(journal_error(JournalError::Damaged));
  KAVRIN_TRY(decode_result_payload(op, *stored));
  return std::move(stored).value();
}

enum class Store { Stored, Conflict };

// Stores `text` in the record of `key` under the folder's lock, unless the
// record now names another job or holds another text. `before` is the
// record as read without the lock: when it names the job and holds no
// result, the new record is written and synced before the lock is taken and
// renamed into place under it only if the record is still `before`.
Result<Store, ServiceError> store_result(const std::filesystem::path& run_folder, std::string_view key,
                                         std::string_view job_id, std::string text,
                                         const journal::SavedOperation& before, platform::FileSystem& fs) {
  std::optional<platform::StagedFile> staged;
  if (before.job_id == job_id && !before.result) {
    journal::SavedOperation next = before;
    next.result = text;
    auto written = journal::stage_saved_operation(run_folder, next, fs);
    if (!written) return err(journal_error(written.error()));
    staged.emplace(std::move(written).value());
  }
  auto lock = storage::lock_journal(run_folder);
  if (!lock) return err(journal_error(lock.error()));
  auto op = journal::read_saved_operation(run_folder, key);
  if (!op) return err(journal_error(op.error()));
  if (op->job_id != job_id) return Store::Conflict;
  if (op->result) return *op->result == text ? Store::Stored : Store::Conflict;
  if (staged && *op == before) {
    if (auto committed = journal::commit_saved_operation(run_folder, key, *staged); !committed) {
      return err(journal_error(committed.error()));
    }
    return Store::Stored;
  }
  op->result = std::move(text);
  if (auto written = journal::write_saved_operation(run_folder, *op, fs); !written) {
    return err(journal_error(written.error()));
  }
  return Store::Stored;
}

}  // namespace

Result<protocol::DownloadedResult, ServiceError> fetch_job_result(const ServiceClient& client,
                                                                  const std::filesystem::path& run_folder,
                                                                  std::string_view operation_key,
                                                                  platform::FileSystem& fs) {
  auto op = journal::read_saved_operation(run_folder, operation_key);
  if (!op) return err(journal_error(op.error()));
  if (op->result) return stored_result(*op);
  if (!op->job_id) return err(journal_error(JournalError::Mismatch));
  const std::string job_id = *op->job_id;

  auto downloaded = send_service_request(client, HttpMethod::Get, "/v1/jobs/" + job_id + "/result", {}, nullptr,
                                         [](const json::Value& v) { return protocol::DownloadedResult::from_value(v); });
  if (!downloaded) return err(downloaded.error());
  KAVRIN_TRY(decode_result_payload(*op, *downloaded));
  std::string text = downloaded->serialize();
  if (text.size() > protocol::kMaxDownloadedResultBytes) return err(journal_error(JournalError::Invalid));

  const Store outcome = KAVRIN_TRY(store_result(run_folder, operation_key, job_id, std::move(text), *op, fs));
  if (outcome == Store::Stored) return std::move(downloaded).value();

  // Another caller stored first, or the record moved on: the stored result
  // is the answer, never this download.
  auto again = journal::read_saved_operation(run_folder, operation_key);
  if (!again) return err(journal_error(again.error()));
  if (!again->result) return err(journal_error(JournalError::Mismatch));
  return stored_result(*again);
}

}  // namespace kavrin::service
