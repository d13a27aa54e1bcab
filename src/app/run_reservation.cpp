/*
 * Takes a quoted selection through four dependent steps: open the run on disk, read its metadata
 * back, let the caller act, then send. The first failure returns at once, naming its step, and the
 * opened run reaches the caller only when the last step has succeeded.
 */
#include "app/run_reservation.h"

#include <utility>

#include "service/run_preparation.h"

namespace kavrin::app {

Result<service::ServiceRun, ReservationFailure> reserve_quoted_run(service::QuotedSelection selection,
                                                                  const std::filesystem::path& journal_root,
                                                                  const BeforeReservation& before_send,
                                                                  const journal::StoreProgress& progress,
                                                                  const service::RunCreated& on_created) {
  using Step = ReservationFailure::Step;
  auto run = service::open_saved_run(std::move(selection), journal_root, platform::real_file_system(), progress,
                                     on_created);
  if (!run) return err(ReservationFailure{Step::Open, run.error(), {}});
  auto meta = journal::read_run_metadata(run->journal.folder);
  // The key comes from the folder itself, so before_send is given what is really stored there.
  if (!meta) return err(ReservationFailure{Step::Metadata, service::ServiceError::from_journal(meta.error()), {}});
  if (auto ready = before_send(*run, *meta); !ready) {
    return err(ReservationFailure{Step::BeforeSend, service::ServiceError::from_journal(ready.error()),
                                  meta->creation_key});
  }
  // A failed send carries the key, since an error here does not prove that the service received
  // nothing.
  if (auto synced = service::sync_run(*run); !synced) {
    return err(ReservationFailure{Step::Send, synced.error(), meta->creation_key});
  }
  return std::move(run).value();
}

}  // namespace kavrin::app
