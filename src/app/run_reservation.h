// The reservation of a quoted selection, shared by the window's reservation
// task and the headless run: the run folder with its journaled reservation,
// the creation key read back from the folder, the caller's own step that
// must see that key before anything leaves the machine, and only then the
// reservation itself. Keeping the order in one place is what lets a lost
// reply be taken up again with the key instead of paying twice.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "journal/run_metadata.h"
#include "platform/result.h"
#include "service/quote.h"
#include "service/saved_run.h"
#include "service/service_error.h"
#include "storage/journal_error.h"

namespace kavrin::app {

// Where a reservation stopped, with the error as it came. A failure to read
// the metadata or of the caller's step is a Journal error with its kind.
struct ReservationFailure {
  enum class Step { Open, Metadata, BeforeSend, Send };
  Step step = Step::Open;
  service::ServiceError error;
  // Empty while it is not known (Open, Metadata).
  std::string creation_key;
};

// Runs once the run folder and its metadata are on disk, before the
// reservation is sent; a failure stops the reservation unsent.
using BeforeReservation =
    std::function<Result<void, storage::JournalError>(const service::ServiceRun& run, const journal::RunMetadata& meta)>;

// open_saved_run under `journal_root` (a new folder with a new creation
// key; `progress` is told of its evidence store), read_run_metadata of that
// folder, `before_send`, then sync_run. What was written stays whatever
// fails after the folder was made.
// `on_created` runs as open_saved_run runs it (the caller claims the
// folder there).
Result<service::ServiceRun, ReservationFailure> reserve_quoted_run(service::QuotedSelection selection,
                                                                  const std::filesystem::path& journal_root,
                                                                  const BeforeReservation& before_send,
                                                                  const journal::StoreProgress& progress = {},
                                                                  const service::RunCreated& on_created = {});

}  // namespace kavrin::app
