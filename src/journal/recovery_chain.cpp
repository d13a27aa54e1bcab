/*
 * Links the repeats of a pass into a chain and walks that chain. A link is stored twice, as
 * next_recovery in the repeated record and as recovery_of in the repeating one, and the two are
 * compared before a link is followed. Saving holds the journal lock across its reads and both
 * writes.
 */
#include "journal/recovery_chain.h"

#include "journal/saved_operations.h"
#include "storage/journal_lock.h"

namespace kavrin::journal {

Result<SavedRequest, JournalError> save_recovery_request(const std::filesystem::path& run_folder,
                                                         std::string_view key, SavedRequest request,
                                                         platform::FileSystem& fs) {
  KAVRIN_TRY(validate_saved_request(request));
  auto lock = KAVRIN_TRY(storage::lock_journal(run_folder));
  SavedOperation origin = KAVRIN_TRY(read_saved_operation(run_folder, key));
  const auto mismatch = err(JournalError::Mismatch);
  const OperationKind origin_kind = origin.request.kind;
  if (request.kind != OperationKind::Recovery ||
      (origin_kind != OperationKind::Pass && origin_kind != OperationKind::Recovery) ||
      !same_request_target(origin.request, request) || request.operation_key == key)
    return mismatch;
  // Stands before the depth test, so that a retry gets the linked request back, even when it now
  // brings another operation key.
  if (origin.next_recovery) {
    SavedOperation next = KAVRIN_TRY(read_saved_operation(run_folder, *origin.next_recovery));
    if (next.recovery_of == key && same_request_target(origin.request, next.request)) return next.request;
    return err(JournalError::Damaged);
  }
  if (origin_kind == OperationKind::Recovery) {
    // Only a first recovery, the one its pass links to, may be repeated.
    if (!origin.recovery_of) return mismatch;
    // For pass P with recoveries R1 and R2, key R1 has parent P and goes on, while key R2 has
    // parent R1, which is no pass: Mismatch.
    SavedOperation parent = KAVRIN_TRY(read_saved_operation(run_folder, *origin.recovery_of));
    if (parent.request.kind != OperationKind::Pass || parent.next_recovery != key ||
        !same_request_target(parent.request, origin.request))
      return mismatch;
  }
  // Copied now, because the next call moves the request away.
  std::string recovery_key = request.operation_key;
  SavedOperation saved = KAVRIN_TRY(save_request(run_folder, std::move(request), std::string(key), fs));
  origin.next_recovery = std::move(recovery_key);
  KAVRIN_TRY(write_saved_operation(run_folder, origin, fs));
  return std::move(saved.request);
}

Result<SavedOperation, JournalError> resolve_recovery_chain(const std::filesystem::path& run_folder,
                                                            std::string_view key) {
  SavedOperation current = KAVRIN_TRY(read_saved_operation(run_folder, key));
  // From pass P, two rounds reach R2. A next_recovery still set there would be a third recovery,
  // so it is Damaged; the bound also ends the walk when records link in a circle.
  for (int links = 0; links < 2; ++links) {
    if (!current.next_recovery) return current;
    SavedOperation next = KAVRIN_TRY(read_saved_operation(run_folder, *current.next_recovery));
    if (next.request.kind != OperationKind::Recovery || next.recovery_of != current.request.operation_key ||
        !same_request_target(current.request, next.request))
      return err(JournalError::Damaged);
    current = std::move(next);
  }
  if (current.next_recovery) return err(JournalError::Damaged);
  return current;
}

}  // namespace kavrin::journal
