// The service error of a journal failure, as a plain function: the form
// that a Result's map_error takes.
#pragma once

#include "service/service_error.h"
#include "storage/journal_error.h"

namespace kavrin::service::internal {

inline ServiceError journal_error(storage::JournalError e) { return ServiceError::from_journal(e); }

}  // namespace kavrin::service::internal
